/*
 * Renders one annotated live-view frame, plus an optional second view, from a Frame and the
 * parameter tables. process() copies the frame images into canvases, applies grey and privacy
 * styling, then draws zones, counting lines, event highlights, queue and tracked people, counters,
 * marker detection and groups, and finally clones the results out under a lock. Per-frame settings
 * (smooth, imageColour, footPointDisplay) are stored on the object before any helper runs, and
 * every helper draws onto the shared canvas. Burst counts and flash timers carry from frame to
 * frame. A frame marked as drawn again is rendered with them but has them restored afterwards.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include <opencv2/imgproc.hpp>

#include "params/ParamTable.h"
#include "tracking/EventTriggerClassInterface.h"
#include "tracking/MultiClassEventCounterInterface.h"
#include "tracking/People3d.h"
#include "tracking/PeopleQueue.h"
#include "util/Debug.h"
#include "web/Drawing.h"

namespace {

const cv::Scalar statusColour(25, 237, 255);
const cv::Scalar headZoneColour(0, 0, 139);
const cv::Scalar regionGreen(50, 205, 50);
// These match the counter's CounterType value for in, out and area counters.
constexpr int inCounterType = 1;
constexpr int outCounterType = 2;
constexpr int areaCounterType = 3;
constexpr int heatCaptureTaken = 2;

// Makes a copy of a view with three channels.
cv::Mat colourCopy(const cv::Mat& image)
{
    // A grey view is expanded to three channels and anything else is deep-cloned. Later drawing
    // never writes into the frame's own image.
    cv::Mat copy;
    if (image.channels() == 1)
        cv::cvtColor(image, copy, cv::COLOR_GRAY2BGR);
    else
        copy = image.clone();
    return copy;
}

// Converts to grey and back so the canvas keeps three channels for coloured overlays. Images that
// are empty or not three-channel are left alone.
void toGrey(cv::Mat& image)
{
    if (image.empty() || image.channels() != 3)
        return;
    cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
    cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
}

// Mode 1 applies an 8×8 box blur and mode 2 blacks the image out. Any other mode leaves it
// unchanged.
void applyPrivacy(cv::Mat& image, int mode)
{
    if (image.empty())
        return;
    if (mode == 1)
        cv::blur(image, image, cv::Size(8, 8));
    else if (mode == 2)
        image.setTo(cv::Scalar::all(0));
}

}

// A person whose three colour channels are all zero counts as having no colour.
bool Drawing::hasColour(const tckCmn::People& person)
{
    return person.color[0] != 0 || person.color[1] != 0 || person.color[2] != 0;
}

// The stored colour is returned in its stored channel order. Callers pass it through
// matchBGRwithRGB where the canvas order matters.
cv::Scalar Drawing::colourOf(const tckCmn::People& person)
{
    return {static_cast<double>(person.color[0]), static_cast<double>(person.color[1]),
            static_cast<double>(person.color[2])};
}

// Snapshots every counter and timer that drawEventHighlights changes. Each overlay in order
// contributes one pair: the in flash of its first in segment and the out flash of its first out
// segment, or 0 for an empty list.
Drawing::Highlights Drawing::highlights() const
{
    Highlights state{inBurstCount, outBurstCount, inByZone, outByZone, inFlashSeconds, outFlashSeconds, {}};
    for (const auto& overlay : zoneOverlays)
        state.lineFlashes.emplace_back(overlay.inLineSegments.empty() ? 0.0F : overlay.inLineSegments.front().inFlash,
                                       overlay.outLineSegments.empty() ? 0.0F : overlay.outLineSegments.front().outFlash);
    return state;
}

void Drawing::restore(const Highlights& state)
{
    inBurstCount = state.inBurstCount;
    outBurstCount = state.outBurstCount;
    inByZone = state.inByZone;
    outByZone = state.outByZone;
    inFlashSeconds = state.inFlashSeconds;
    outFlashSeconds = state.outFlashSeconds;
    // Pairs are matched to overlays by position. Any overlay or pair past the shorter list is left
    // as it is.
    for (std::size_t i = 0; i < zoneOverlays.size() && i < state.lineFlashes.size(); ++i) {
        if (!zoneOverlays[i].inLineSegments.empty())
            zoneOverlays[i].inLineSegments.front().inFlash = state.lineFlashes[i].first;
        if (!zoneOverlays[i].outLineSegments.empty())
            zoneOverlays[i].outLineSegments.front().outFlash = state.lineFlashes[i].second;
    }
}

bool Drawing::footPointsDrawn() const
{
    return footPointDisplay || params.getEnvironment().getThreeDCounting();
}

// Returns the region id parsed from the name when it is positive, and 0 otherwise. Callers treat 0
// as no region.
int Drawing::zoneIdOf(const std::string& name)
{
    const auto id = MultiClassEventCounterInterface::parseRegionId(name);
    return id && *id > 0 ? *id : 0;
}

// Ids are 1-based, so id 2 takes zoneColours[1]. Any id outside the list falls back to the first
// table colour.
cv::Scalar Drawing::zoneColour(int zoneId) const
{
    if (zoneId >= 1 && static_cast<std::size_t>(zoneId) <= zoneColours.size())
        return zoneColours[static_cast<std::size_t>(zoneId - 1)];
    return zoneColourTable[0];
}

// Pixels inside the polygon keep their value, because keep + (1 − keep) sums to 1. Pixels outside
// are scaled by keep: 0.7 leaves them at 70% brightness. The polygon is then outlined in green.
void Drawing::darkenOutside(const PointList& polygon, double keep)
{
    cv::Mat mask = cv::Mat::zeros(canvas.size(), CV_8UC1);
    std::vector<std::vector<cv::Point>> polygons{polygon};
    cv::fillPoly(mask, polygons, cv::Scalar(255));
    cv::Mat inside = cv::Mat::zeros(canvas.size(), canvas.type());
    canvas.copyTo(inside, mask);
    cv::addWeighted(canvas, keep, inside, 1.0 - keep, 0.0, canvas);
    cv::polylines(canvas, polygons, true, matchBGRwithRGB(regionGreen), 2, cv::LINE_8);
}

void Drawing::drawStatusTexts(const Frame& frame)
{
    const float s = scale();
    const int height = canvas.rows;
    // Non-smooth frames have a black band on the left, so the text starts past it.
    const int x = static_cast<int>((smooth ? 0 : leftBandWidth) + 5 * s);
    putText(siteText, {x, static_cast<int>(height - 7 * s)}, 0.2 * s, statusColour, 1, cv::LINE_AA);
    putText(frame.timeText, {x, static_cast<int>(height - 15 * s)}, 0.2 * s, statusColour, 1, cv::LINE_AA);
    const std::time_t now = std::time(nullptr);
    // The staff exclusion message stays for five seconds after the last button press. It reports
    // the button as enabled only under queue counting 2 or multiple-line counting.
    if (now - frame.lastButtonPress < 5) {
        std::cout << now << " " << frame.lastButtonPress << std::endl;
        const auto& environment = params.getEnvironment();
        const bool enabled = environment.getQueueCounting() == 2 || environment.getMultipleLineCounting();
        putText(enabled ? "Staff Exclusion Button Pressed" : "Staff Exclusion Button Not Enabled",
                {x, static_cast<int>(height - 23 * s)}, 0.2 * s, statusColour, 1, cv::LINE_AA);
    }
}

// In single-line mode the overlay mode chooses which zones appear. In multiple-line mode every
// zone overlay is drawn, each labelled with its name.
void Drawing::drawCountingLines(const Frame& frame)
{
    const auto& environment = params.getEnvironment();
    const auto inOut = [&] { drawInOutLine(inLineSegments, outLineSegments, frame.burnColour, ""); };
    const auto colour = [&](double b, double g, double r) { return matchBGRwithRGB(cv::Scalar(b, g, r)); };
    if (!environment.getMultipleLineCounting()) {
        // Once a heat capture is taken, only the area counting zone is shown, whatever the overlay
        // mode.
        if (params.getFacility().getHeatCaptureState() == heatCaptureTaken) {
            drawLine(areaCountingZone, colour(222, 128, 13), 2);
            return;
        }
        switch (overlayMode) {
        case areaOverlay:
            inOut();
            drawLine(areaCountingZone, colour(229, 0, 255), 2);
            drawLine(exclusionLineSegments, false, "");
            break;
        case queueOverlay:
            inOut();
            drawLine(areaCountingZone, colour(255, 0, 112), 2);
            drawLine(queueCounterZone, colour(49, 202, 49), 5, "", 0, true);
            break;
        case zoneAreaOverlay:
            inOut();
            drawLine(exclusionLine, colour(255, 245, 0), 4);
            drawLine(areaCountingZone, colour(255, 245, 0), 2);
            drawLine(zone, colour(35, 231, 252), 3);
            break;
        case beamOverlay: {
            const auto& beam = params.getBeam();
            cv::rectangle(canvas, beam.getBeamZone1(), colour(0, 0, 255), 1, cv::LINE_8);
            cv::rectangle(canvas, beam.getBeamZone2(), colour(0, 0, 255), 1, cv::LINE_8);
            break;
        }
        case twoDOverlay:
            drawLine(zone, colour(35, 231, 252), 3);
            break;
        case lineOverlay:
            inOut();
            drawLine(exclusionLine, colour(255, 245, 0), 4);
            drawLine(zone, colour(35, 231, 252), 3);
            if (environment.getUTurnZone().size() >= 3)
                drawLine(uTurnZone, colour(70, 133, 200), 3);
            drawLine(occupancyZone, colour(222, 128, 13), 2);
            break;
        case heatMapOverlay:
            inOut();
            drawLine(areaCountingZone, colour(222, 128, 13), 2);
            break;
        default:
            break;
        }
        return;
    }
    const auto& rows = params.getScaledSetting().getMultiTrackerZoneParams();
    for (const auto& overlay : zoneOverlays) {
        // Burn state 0 draws both lines plain. drawEventHighlights draws the highlighted ones over
        // them later.
        drawInOutLine(overlay.inLineSegments, overlay.outLineSegments, 0, overlay.name);
        drawLine(overlay.exclusionLine, colour(255, 245, 0), 4, overlay.name);
        drawLine(overlay.areaCountingZone, colour(222, 128, 13), 2, overlay.name);
        drawLine(overlay.zone, colour(35, 231, 252), 3, overlay.name);
        // The zone row of the region's id, when there is one.
        const int id = zoneIdOf(overlay.name);
        // Rows are indexed by region id, starting at 1. The U-turn zone is drawn only when that
        // row configures at least three points.
        if (id >= 1 && static_cast<std::size_t>(id) <= rows.size() &&
            rows[static_cast<std::size_t>(id - 1)]->getUTurnZone().size() >= 3)
            drawLine(overlay.uTurnZone, colour(70, 133, 200), 3, overlay.name);
        drawLine(overlay.queueHeadZone, colour(49, 202, 49), 5, overlay.name, 0, true);
        if (environment.getQueueMode() == 1)
            drawLine(overlay.queueCounterZone, colour(255, 0, 112), 2, overlay.name);
    }
    // Queue mode 1 draws one counter zone per overlay; mode 2 draws a single shared zone after all
    // overlays.
    if (environment.getQueueMode() == 2)
        drawLine(queueCounterZone, colour(255, 0, 112), 2);
}

// Turns counting events into burst counts and flash timers, then draws the line highlights. The
// resulting burn colour is returned through the reference and kept for later redraws.
void Drawing::drawEventHighlights(const Frame& frame, BurnColor& burnColour)
{
    // A repeated frame reuses the last burn colour and redraws the lines that still have flash
    // time left. Nothing is counted or decremented.
    if (drawingAgain) {
        burnColour = eventBurnColour;
        for (const auto& overlay : zoneOverlays) {
            if (!overlay.inLineSegments.empty() && overlay.inLineSegments.front().inFlash > 0.0F)
                drawLine(overlay.inLineSegments, true, overlay.name);
            if (!overlay.outLineSegments.empty() && overlay.outLineSegments.front().outFlash > 0.0F)
                drawLine(overlay.outLineSegments, true, overlay.name);
        }
        return;
    }
    for (const auto& person : *frame.persons) {
        if (!person)
            continue;
        const auto* person3d = dynamic_cast<const tckPpl::People3d*>(person.get());
        for (const auto& event : person->countingEvents) {
            if (!event.counter || !event.trigger)
                continue;
            const int state = event.trigger->getCurrentState();
            const int type = event.counter->CounterType;
            const int region = event.counter->RegionID;
            // Area counters in trigger state 1, 2 or 4 draw the matching overlay's area zone
            // thick. Overlays without a region id never match.
            if (type == areaCounterType && (state == 1 || state == 2 || state == 4)) {
                for (const auto& overlay : zoneOverlays)
                    if (zoneIdOf(overlay.name) == region && zoneIdOf(overlay.name) != 0)
                        drawLine(overlay.areaCountingZone, matchBGRwithRGB(cv::Scalar(222, 128, 13)), 2, overlay.name,
                                 0, false, true);
            }
            // Only in or out events in state 4 go on to count.
            if (state != 4 || (type != inCounterType && type != outCounterType))
                continue;
            // Only 3D people of type 1 that are not saved as staff are counted.
            if (!person3d || person3d->PeopleTypeID != 1 || event.saveAsStaff)
                continue;
            const bool in = type == inCounterType;
            (in ? inBurstCount : outBurstCount) += 1;
            auto& byZone = in ? inByZone : outByZone;
            const auto found = std::find_if(byZone.begin(), byZone.end(),
                                            [&](const std::pair<int, int>& entry) { return entry.first == region; });
            if (found == byZone.end())
                byZone.emplace_back(region, 1);
            else
                ++found->second;
            (in ? inFlashSeconds : outFlashSeconds) += 1.0F;
            for (auto& overlay : zoneOverlays) {
                if (zoneIdOf(overlay.name) != region || zoneIdOf(overlay.name) == 0)
                    continue;
                auto& segments = in ? overlay.inLineSegments : overlay.outLineSegments;
                if (!segments.empty())
                    (in ? segments.front().inFlash : segments.front().outFlash) += 2.0F;
            }
        }
    }
    // Timers are clamped at zero, and only running ones are decremented. With one in event and a
    // period of 0.25, the in timer goes 1 → 0.75 → 0.5 → 0.25 → 0, so the in state lasts four
    // frames.
    inFlashSeconds = std::max(inFlashSeconds, 0.0F);
    outFlashSeconds = std::max(outFlashSeconds, 0.0F);
    const bool inActive = inFlashSeconds > 0.0F;
    const bool outActive = outFlashSeconds > 0.0F;
    if (inActive)
        inFlashSeconds -= frame.period;
    if (outActive)
        outFlashSeconds -= frame.period;
    // 3 means both lines are active, 1 only in, 2 only out and 0 neither.
    burnColour = inActive && outActive ? 3 : inActive ? 1 : outActive ? 2 : 0;
    eventBurnColour = burnColour;
    // A line flash is drawn only while it is above zero and is not clamped. A 2-second flash at a
    // period of 0.5 shows for four frames.
    for (auto& overlay : zoneOverlays) {
        if (!overlay.inLineSegments.empty() && overlay.inLineSegments.front().inFlash > 0.0F) {
            drawLine(overlay.inLineSegments, true, overlay.name);
            overlay.inLineSegments.front().inFlash -= frame.period;
        }
        if (!overlay.outLineSegments.empty() && overlay.outLineSegments.front().outFlash > 0.0F) {
            drawLine(overlay.outLineSegments, true, overlay.name);
            overlay.outLineSegments.front().outFlash -= frame.period;
        }
    }
}

// Draws the people held by queue timers and records each one in drawn, so drawTrackedPersons skips
// them. It returns how many timers are in a queue head zone.
int Drawing::drawQueuePersons(const Frame& frame, std::vector<const tckCmn::People*>& drawn)
{
    int inHeadZone = 0;
    for (const auto& timer : frame.queuePersons) {
        if (timer.person)
            drawn.push_back(timer.person.get());
        // People in a zone get their history in the zone colour, or in dark red inside the head
        // zone, plus a queue label with their wait and serve times.
        if (timer.zoneId != 0) {
            if (!timer.person)
                continue;
            tckCmn::People& person = *timer.person;
            cv::Scalar labelColour;
            if (timer.inHeadZone) {
                drawPersonHistory(person.path, matchBGRwithRGB(headZoneColour), -1);
                labelColour = headZoneColour;
                ++inHeadZone;
            } else {
                drawPersonHistory(person.path, zoneColour(timer.zoneId), -1);
                labelColour = colourOf(person);
            }
            drawQueuePerson(person, labelColour, hasColour(person), timer.queueTime, timer.serveTime,
                            timer.inHeadZone, timer.zoneId);
            continue;
        }
        if (!timer.person)
            continue;
        tckCmn::People& person = *timer.person;
        // A palette colour is picked once per person; colorAssigned stops it from being changed on
        // later frames.
        if (!person.colorAssigned && hasColour(person)) {
            const auto& colour = personPalette[colourGenerator() % personPalette.size()];
            person.color = colour;
            person.colorAssigned = true;
        }
        cv::Point point(-1, -1);
        int index = -1;
        findLastPointInFloorSpace(person.path, point, index);
        // People without any path point inside the floor space are not drawn.
        if (index >= 0) {
            drawPersonHistory(person.path, matchBGRwithRGB(colourOf(person)), index);
            drawPersonCurrent(person, colourOf(person), hasColour(person), -1.0F, -1.0F, point);
        }
    }
    return inHeadZone;
}

void Drawing::drawTrackedPersons(const Frame& frame, const std::vector<const tckCmn::People*>& drawn)
{
    for (const auto& entry : *frame.persons) {
        if (!entry || entry->path.empty())
            continue;
        tckCmn::People& person = *entry;
        // In smooth frames, paths shorter than five points are skipped.
        if (smooth && person.path.size() < 5)
            continue;
        if (std::find(drawn.begin(), drawn.end(), &person) != drawn.end())
            continue;
        cv::Point point(-1, -1);
        int index = -1;
        findLastPointInFloorSpace(person.path, point, index);
        if (overlayMode == queueOverlay) {
            const auto* queuePerson = dynamic_cast<const tckPpl::PeopleQueue*>(&person);
            // In queue overlay, a queue person more than 2 seconds into the head timer is drawn in
            // the head zone colour without its own colour flag. Non-queue people get −1 for both
            // times.
            const bool atHead = queuePerson && queuePerson->headTimer > 2.0F;
            const cv::Scalar colour = atHead ? headZoneColour : colourOf(person);
            const bool flag = atHead ? false : hasColour(person);
            const float waiting = queuePerson ? queuePerson->queueTime : -1.0F;
            const float serving = queuePerson ? queuePerson->serveTime : -1.0F;
            // Without a point inside the floor space the marker goes off the
            // canvas, where nothing of it is drawn.
            if (index >= 0)
                drawPersonCurrent(person, colour, flag, waiting, serving, point);
            // The history is drawn even when no point is inside the floor space; it is then passed
            // index −1.
            drawPersonHistory(person.path, matchBGRwithRGB(colour), index);
            continue;
        }
        if (index < 0)
            continue;
        drawPersonHistory(person.path, matchBGRwithRGB(colourOf(person)), index);
        drawPersonCurrent(person, colourOf(person), hasColour(person), -1.0F, -1.0F, point);
    }
}

// Overlays the marker detector's result: a darkened area outside the detection zone, a countdown,
// the found marker, its in and out lines and the detected ceiling height.
void Drawing::drawMarkerDisplay(const Frame& frame, BurnColor burnColour)
{
    if (!frame.markerDetector)
        return;
    const MarkerDetectorInterface::Result result = frame.markerDetector->getResult();
    const float s = scale();
    const int width = canvas.cols;
    const int height = canvas.rows;
    // Marker drawing always uses the non-smooth style. smooth is set true at the end regardless of
    // the frame, and the later drawing in process sees that.
    smooth = false;
    if (result.detectionZone.size() >= 3)
        darkenOutside(result.detectionZone, 0.7);
    if (!result.paused) {
        // The extra space below ten seconds keeps the text the same width as a two-digit count.
        const std::string prefix =
            result.remainingSeconds < 10 ? "Detecting AI Learning Board..  " : "Detecting AI Learning Board.. ";
        putText(prefix + std::to_string(result.remainingSeconds) + "s",
                {static_cast<int>(4 + 5 * s + width / 10), height / 10}, 0.25 * s, cv::Scalar(0, 0, 255), 1,
                cv::LINE_AA);
    }
    if (result.found) {
        std::string text;
        // A ceiling height of exactly zero is reported as an unsupported lens, and no outline or
        // lines are drawn.
        if (result.ceilingHeight == 0.0F) {
            text = "Camera Lens Type Not Support.";
        } else {
            drawLine(result.markerOutline, matchBGRwithRGB(cv::Scalar(255, 255, 255)), 2);
            if (!result.markerOutline.empty()) {
                cv::circle(canvas, result.markerOutline.front(), 1, matchBGRwithRGB(cv::Scalar(0, 165, 255)),
                           cv::FILLED, cv::LINE_8);
                cDebug << "Polygon Point: ";
                for (std::size_t i = 0; i < std::min<std::size_t>(4, result.markerOutline.size()); ++i)
                    cDebug << "[" << result.markerOutline[i].x << ", " << result.markerOutline[i].y << "]";
                cDebug << std::endl;
            }
            LineList in;
            LineList out;
            readLine(result.inLine, in, cv::Scalar(49, 202, 49), result.markerOutline);
            readLine(result.outLine, out, cv::Scalar(222, 128, 13), result.markerOutline);
            drawInOutLine(in, out, burnColour, "");
            char heightText[32];
            std::snprintf(heightText, sizeof(heightText), "%.2f", result.ceilingHeight);
            text = std::string("Detected Ceiling Height: ") + heightText + " m";
        }
        // The text sits differently when the scale truncates to 2 than at any other scale.
        const cv::Point at = static_cast<int>(s) == 2
                                 ? cv::Point(static_cast<int>(width / 10 + (30 + 5 * s)), (height + 170) / 10)
                                 : cv::Point(static_cast<int>(width / 20 + (30 + 2.5 * s)), (height + 340) / 20);
        putText(text, at, 0.2 * s, statusColour, 1, cv::LINE_AA);
    }
    smooth = true;
}

// Marks group members and links consecutive members by their latest path points, projected to the
// floor when foot points are drawn.
void Drawing::drawGroups(const Frame& frame)
{
    if (!frame.groups)
        return;
    const bool toFloor = footPointsDrawn();
    for (const auto& group : *frame.groups) {
        // A null group ends the loop, as does a null member below, so nothing after it is drawn.
        if (!group)
            break;
        const auto members = group->members;
        if (!smooth) {
            for (const auto& member : members) {
                if (!member || !member->person)
                    break;
                if (member->leader)
                    drawGroupMember(*member->person, headZoneColour, false, member->timeInGroup,
                                    static_cast<int>(members.size()));
                else
                    drawGroupMember(*member->person, colourOf(*member->person), hasColour(*member->person),
                                    member->timeInGroup, -1);
            }
        }
        for (std::size_t i = 0; i + 1 < members.size(); ++i) {
            const auto& from = members[i];
            const auto& to = members[i + 1];
            if (!from || !to || !from->person || !to->person || from->person->path.empty() ||
                to->person->path.empty())
                continue;
            const auto& a = from->person->getLastPathPoint();
            const auto& b = to->person->getLastPathPoint();
            // Points without a finite height cannot be projected, so their link is skipped.
            if (toFloor && (!std::isfinite(a.height) || !std::isfinite(b.height)))
                continue;
            const cv::Point p = toFloor ? toFootPoint(a.pixel, a.height) : a.pixel;
            const cv::Point q = toFloor ? toFootPoint(b.pixel, b.height) : b.pixel;
            cv::line(canvas, p, q, matchBGRwithRGB(cv::Scalar(0, 255, 255)), 2, cv::LINE_AA);
        }
    }
}

// Renders one frame into liveOut and secondOut. An output whose canvas is empty keeps its previous
// contents.
void Drawing::process(const Frame& frame, cv::Mat& liveOut, cv::Mat& secondOut)
{
    // A frame drawn again leaves the counts and highlight times as the first drawing left them.
    drawingAgain = frame.again;
    // The snapshot is only needed when the frame is drawn again.
    const Highlights kept = drawingAgain ? highlights() : Highlights{};
    canvas = frame.image.empty() ? cv::Mat() : colourCopy(frame.image);
    secondCanvas = frame.secondImage.empty() ? cv::Mat() : colourCopy(frame.secondImage);

    // Each overlay with a queue head zone gets one entry, starting at 1.
    queueNumbers.clear();
    for (const auto& overlay : zoneOverlays)
        if (!overlay.queueHeadZone.empty())
            queueNumbers.push_back(1);
    imageColour = frame.imageColour;
    smooth = frame.liveviewSmooth;
    footPointDisplay = frame.footPointDisplay;

    // Smooth frames are shown in grey, with coloured overlays on top.
    if (smooth) {
        toGrey(canvas);
        toGrey(secondCanvas);
    }
    // Privacy holds for every image drawn, whatever the style of this frame.
    applyPrivacy(canvas, privacyMode);
    applyPrivacy(secondCanvas, privacyMode);

    if (!canvas.empty()) {
        const auto& environment = params.getEnvironment();
        drawLine(floorSpace, matchBGRwithRGB(cv::Scalar(0, 0, 255)), 2);
        // The black band covers the left edge after the floor space is drawn, so any part of the
        // floor space under the band is hidden.
        if (initialised && overlayMode != twoDOverlay && !smooth && leftBandWidth > 0)
            cv::rectangle(canvas, cv::Rect(0, 0, leftBandWidth, canvas.rows), cv::Scalar(0, 0, 0), cv::FILLED);
        drawStatusTexts(frame);
        if (!smooth)
            drawLine(pinkPatchExclusionZone, matchBGRwithRGB(cv::Scalar(255, 220, 254)), 2);
        if (environment.getTofStaffExclusion()) {
            drawLine(tofZoneDisplay, matchBGRwithRGB(cv::Scalar(0, 153, 255)), 2);
            if (!footPointDisplay)
                drawLine(exclusionTofZone, matchBGRwithRGB(cv::Scalar(139, 139, 0)), 2);
        }
        drawLine(maxMissingFrameValidZone, matchBGRwithRGB(cv::Scalar(128, 128, 128)), 3);
        drawLine(humanDetectionZone, matchBGRwithRGB(cv::Scalar(0, 0, 0)), 3);
        drawCountingLines(frame);

        // No people list is drawn as an empty one: the frame still gets its
        // panels and reaches the outputs.
        static const std::vector<std::shared_ptr<tckCmn::People>> nobody;
        Frame withPeople;
        const Frame* current = &frame;
        if (!frame.persons) {
            withPeople = frame;
            withPeople.persons = &nobody;
            current = &withPeople;
        }
        // Without multiple-line counting, the burn colour comes straight from the frame.
        BurnColor burnColour = frame.burnColour;
        if (environment.getMultipleLineCounting())
            drawEventHighlights(*current, burnColour);

        std::vector<const tckCmn::People*> drawn;
        const int inHeadZone = drawQueuePersons(*current, drawn);
        drawTrackedPersons(*current, drawn);

        const bool queueStyle =
            environment.getMultipleLineCounting() &&
            std::any_of(zoneOverlays.begin(), zoneOverlays.end(),
                        [](const ZoneOverlay& overlay) { return !overlay.queueHeadZone.empty(); });
        // Counter 0 lights up on burn states 1 and 3, and counter 1 on states 2 and 3.
        drawCounting({}, 0, frame.inCount, burnColour == 1 || burnColour == 3, queueStyle);
        drawCounting({}, 1, frame.outCount, burnColour == 2 || burnColour == 3, queueStyle);
        drawQueueCount(frame.queueZoneCounts, inHeadZone);
        // The group count lights up when it equals the in count.
        if (environment.getGroupCounting() && environment.getMultipleLineCounting())
            drawCounting(cv::Scalar(0, 0, 255), 4, frame.groupCount, frame.inCount == frame.groupCount, false);

        if (markerMode)
            drawMarkerDisplay(frame, burnColour);
        if (params.getDisplayControl().getShowValidRegion() && validRegion.size() >= 3)
            darkenOutside(validRegion, 0.5);
        if (params.getDisplayControl().getShowCeilingHeightCalibrationZone())
            drawLine(params.getScaledSetting().getCeilingHeightCalibrationZone(), matchBGRwithRGB(regionGreen), 2);
        drawGroups(frame);
    }

    // Restores the counts and timers from the snapshot, so redrawing a frame leaves no trace.
    if (drawingAgain) {
        restore(kept);
        drawingAgain = false;
    }

    // Fresh buffers: a reader may still hold the previous output's pixels.
    std::lock_guard<std::mutex> guard(outputLock);
    // The outputs are cloned while the lock is held.
    if (!canvas.empty())
        liveOut = canvas.clone();
    if (!secondCanvas.empty())
        secondOut = secondCanvas.clone();
}
