/*
 * Draws the text panels and per-person markers on the canvas. drawCounting draws the IN and OUT
 * headers and their +N bursts, or the group count, and drawQueueCount draws queue totals. The
 * person methods draw a marker box with timers and either heights or dwell for a tracked, queued
 * or grouped person. Burst counts carry across frames: a highlighted call adds its value unless
 * the frame is being drawn again, and an unhighlighted call resets them. drawQueuePerson takes
 * running numbers from queueNumbers and advances them per drawn person, so the order of calls
 * fixes the numbering. Layout and shapes differ between the smooth and plain styles.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "params/ParamTable.h"
#include "tracking/EventTriggerClassInterface.h"
#include "tracking/MultiClassEventCounterInterface.h"
#include "tracking/PeopleQueue.h"
#include "web/Drawing.h"

namespace {

const cv::Scalar black(0, 0, 0);
const cv::Scalar white(255, 255, 255);
const cv::Scalar inColour(49, 202, 49);
const cv::Scalar outColour(222, 128, 13);
const cv::Scalar queueColour(255, 0, 112);
const cv::Scalar servingColour(27, 27, 227);
// The counter MetricID that marks an area counting event.
constexpr int areaMetric = 3;

// True only for a pixel within the canvas; used to drop labels whose anchor would fall off the
// image.
bool inside(const cv::Point& p, const cv::Mat& image)
{
    return p.x >= 0 && p.y >= 0 && p.x < image.cols && p.y < image.rows;
}

}

void Drawing::putText(const std::string& text, cv::Point at, double fontScale, const cv::Scalar& colour,
                      int thickness, int lineType)
{
    // Every text drawn through this wrapper has its colour swapped to match the canvas order.
    cv::putText(canvas, text, at, cv::FONT_HERSHEY_SIMPLEX, fontScale, matchBGRwithRGB(colour), thickness, lineType);
}

std::string Drawing::formatSeconds(float seconds)
{
    std::ostringstream out;
    // Default float notation with precision 2 gives two significant digits: 12.345 becomes "12",
    // 3.14159 "3.1", 250 "2.5e+02".
    out.precision(2);
    out << seconds;
    return out.str();
}

cv::Rect Drawing::personBox(const cv::Point& p, int f, const cv::Size& image)
{
    // The top-left corner is clamped to 0 and the size capped at 2f; e.g. f = 7 at (318, y) on a
    // 320-wide image gives x = 311 with width min(9, 14) = 9.
    return {std::max(0, p.x - f), std::max(0, p.y - f), std::min(image.width + f - p.x, 2 * f),
            std::min(image.height + f - p.y, 2 * f)};
}

void Drawing::drawCounting(cv::Scalar colour, Indicator indicator, int value, bool highlight, bool queueStyle)
{
    const int width = canvas.cols;
    const int height = canvas.rows;
    const float s = scale();
    // Layout unit of ten scaled pixels, truncated, e.g. 20 at scale 2.
    const int u = static_cast<int>(static_cast<unsigned>(10 * s));
    // The group indicator draws only its text and leaves the burst counts untouched.
    if (indicator == 4) {
        const std::string text = std::to_string(value) + " Group Detected";
        if (smooth)
            putText(text, {static_cast<int>(5 * s), static_cast<int>(height - 23 * s)}, 0.25 * s, colour, 1,
                    highlight ? cv::LINE_AA : cv::LINE_8);
        else
            putText(text, {width / 10 + 5, height / 5 + height / 10}, 0.35 * s, colour, 1, cv::LINE_AA);
        return;
    }
    const bool in = indicator == 0;
    const cv::Scalar own = in ? inColour : outColour;
    // The plain queue style draws no header; only the plain line style and both smooth styles do.
    if (!smooth && !queueStyle) {
        if (in)
            putText("IN", {width / 10 + 5, height / 10}, (highlight ? largeLabelScale : smallLabelScale) * s, own, 1,
                    cv::LINE_AA);
        else
            putText("OUT",
                    {highlight ? 8 * (width / 10) : static_cast<int>(8.5 * (width / 10)), height / 10},
                    (highlight ? largeLabelScale : smallLabelScale) * s, own, 1, cv::LINE_AA);
    } else if (smooth && !queueStyle) {
        const cv::Rect box = in ? cv::Rect(0, 0, 3 * u, static_cast<int>(1.6 * u))
                                : cv::Rect(static_cast<int>(width - 3 * u), 0, 3 * u, static_cast<int>(1.6 * u));
        transparentRoi(box, matchBGRwithRGB(black), 0.3, filledRectangle, {});
        const cv::Point at = in ? cv::Point(static_cast<int>(8 * s), height / 10)
                                : cv::Point(static_cast<int>(width - 0.88 * 3 * u), height / 10);
        putText(in ? "IN" : "OUT", at, 0.4 * s, own, 2, highlight ? cv::LINE_AA : cv::LINE_8);
    } else if (smooth && queueStyle) {
        const int boxWidth = static_cast<int>(4.3 * u);
        const int boxHeight = static_cast<int>(1.3 * u);
        const cv::Rect box = in ? cv::Rect(0, 0, boxWidth, boxHeight) : cv::Rect(width - boxWidth, 0, boxWidth, boxHeight);
        transparentRoi(box, matchBGRwithRGB(black), 0.3, filledRectangle, {});
        if (in)
            putText("IN QUEUE", {static_cast<int>(2 * s), height / 13}, 0.25 * s, queueColour, 2, cv::LINE_AA);
        else
            putText("SERVING", {static_cast<int>(width - 0.85 * 4.3 * u), height / 13}, 0.25 * s, inColour, 2,
                    cv::LINE_AA);
    }

    // The burst total persists between frames in the member chosen by the indicator.
    int& burst = in ? inBurstCount : outBurstCount;
    if (!highlight) {
        burst = 0;
        // The plain style also forgets the per-zone counts it would otherwise sum.
        if (!smooth)
            (in ? inByZone : outByZone).clear();
        return;
    }
    // A redrawn frame must not count the same crossings twice.
    if (!drawingAgain)
        burst += value;
    if (smooth) {
        // E.g. burst 3 shows "IN +3" in queue style and "+3" otherwise.
        const std::string text = (queueStyle ? (in ? "IN +" : "OUT +") : "+") + std::to_string(burst);
        const int boxHeight = static_cast<int>(1.4 * u);
        const int y0 = static_cast<int>(height / 10 + 4 * s);
        cv::Rect box;
        cv::Point at;
        if (!queueStyle) {
            box = in ? cv::Rect(0, y0, 3 * u, boxHeight) : cv::Rect(width - 3 * u, y0, 3 * u, boxHeight);
            at = {in ? static_cast<int>(2 * s) : static_cast<int>(8.4 * (width / 10)), height / 12 + y0};
        } else {
            const int boxWidth = static_cast<int>(4.3 * u);
            box = in ? cv::Rect(0, static_cast<int>(2.6 * u), boxWidth, boxHeight)
                     : cv::Rect(width - boxWidth, static_cast<int>(2.6 * u), boxWidth, boxHeight);
            at = {in ? static_cast<int>(2 * s) : static_cast<int>(7.4 * (width / 10)), height / 6 + y0};
        }
        // Single-digit totals shift right to stay centred: by height / 20 for IN and height / 40
        // for OUT, e.g. 12 and 6 pixels on a 240-row image.
        if (burst < 10)
            at.x += in ? height / 20 : height / 40;
        transparentRoi(box, matchBGRwithRGB(own), 0.3, filledRectangle, {});
        putText(text, at, 0.3 * s, white, 2, cv::LINE_8);
        return;
    }
    int shown = burst;
    // With multiple line counting the plain panel shows the sum of the per-zone counts instead of
    // the burst, e.g. {(1, 2), (2, 3)} shows "+5".
    if (params.getEnvironment().getMultipleLineCounting()) {
        const auto& byZone = in ? inByZone : outByZone;
        shown = std::accumulate(byZone.begin(), byZone.end(), 0,
                                [](int sum, const std::pair<int, int>& zone) { return sum + zone.second; });
    }
    const int y1 = static_cast<int>(height / 10 + 7 * s);
    cv::Rect box;
    cv::Point at;
    if (in) {
        const int x = width / 10 + 5;
        box = {std::max(0, x), std::max(0, y1), std::min(3 * u, width + 3 * u - x), std::min(2 * u, height + 2 * u - y1)};
        at = {x, height / 10 + y1};
    } else {
        const int x = 8 * (width / 10);
        box = {std::max(0, x), std::max(0, y1), std::min(3 * u, width - x), std::min(2 * u, height - y1)};
        at = {x, height / 10 + y1};
    }
    // The shift tests the burst even when the shown number is the per-zone sum.
    if (burst < 10)
        at.x += height / 20;
    transparentRoi(box, matchBGRwithRGB(own), 0.3, filledRectangle, {});
    putText("+" + std::to_string(shown), at, 0.4 * s, white, 1, cv::LINE_AA);
}

void Drawing::drawQueueCount(std::vector<unsigned> zoneCounts, int servedCount)
{
    // An empty count list draws nothing.
    if (zoneCounts.empty())
        return;
    const int width = canvas.cols;
    const int height = canvas.rows;
    const float s = scale();
    const int u = static_cast<int>(static_cast<unsigned>(10 * s));
    if (smooth) {
        // The smooth style shows the total over all zones in the left box and the served count in
        // the right box, one row below the headers.
        const unsigned sum = std::accumulate(zoneCounts.begin(), zoneCounts.end(), 0U);
        const int boxWidth = static_cast<int>(4.3 * u);
        const int boxHeight = static_cast<int>(1.3 * u);
        const int y = height / 27 + static_cast<int>(height / 10 + 7 * s);
        transparentRoi({0, boxHeight, boxWidth, boxHeight}, matchBGRwithRGB(queueColour), 0.3, filledRectangle, {});
        putText(std::to_string(sum),
                {static_cast<int>(3 * s) + static_cast<int>(4.5 * u / (sum < 10 ? 3 : 3.5)), y}, 0.35 * s, white, 2,
                cv::LINE_8);
        transparentRoi({width - boxWidth, boxHeight, boxWidth, boxHeight}, matchBGRwithRGB(inColour), 0.3,
                       filledRectangle, {});
        putText(std::to_string(servedCount), {8 * (width / 10) + static_cast<int>(4.3 * u / 5), y}, 0.35 * s, white,
                2, cv::LINE_8);
        return;
    }
    std::string text = "Queue Count: ";
    // The plain style writes every zone count in one line, each followed by two spaces.
    for (const unsigned count : zoneCounts)
        text += std::to_string(count) + "  ";
    putText(text, {width / 10 + 5, 2 * (height / 10)}, 0.3 * s, cv::Scalar(0, 0, 255), 1, cv::LINE_AA);
}

void Drawing::drawPersonCurrent(tckCmn::People& person, const cv::Scalar& colour, bool hasColour, float waiting,
                                float serving, cv::Point point)
{
    if (person.path.empty())
        return;
    const auto& environment = params.getEnvironment();
    int f = markerRadius;
    bool areaEvent = false;
    // Area events are looked for only with multiple line counting; one enlarges the marker to 1.1
    // x radius, e.g. 10 becomes 11.
    if (environment.getMultipleLineCounting())
        for (const auto& event : person.countingEvents)
            if (event.counter && event.counter->MetricID == areaMetric)
                areaEvent = true;
    if (areaEvent)
        f = static_cast<int>(static_cast<unsigned>(1.1 * markerRadius));
    const float pointHeight = person.getLastPathPoint().height;
    // A person whose last height is not finite is not drawn when foot points are shown.
    if (footPointsDrawn()) {
        if (!std::isfinite(pointHeight))
            return;
        point = toFootPoint(point, pointHeight);
    }
    const cv::Size size = canvas.size();
    // Paths of five points or fewer get only a small dot, and only in the plain style.
    if (person.path.size() <= 5) {
        if (!smooth)
            cv::circle(canvas, point, 1, matchBGRwithRGB(cv::Scalar(0, 0, 255)), 2, cv::LINE_8);
        return;
    }
    const cv::Rect box = personBox(point, f, size);
    const cv::Scalar drawn = matchBGRwithRGB(colour);
    if (smooth) {
        if (overlayMode == queueOverlay) {
            transparentRoi(box, drawn, 0.5, filledCircle, {});
            const cv::Point at(point.x + 10, point.y - 6);
            auto* queuePerson = dynamic_cast<tckPpl::PeopleQueue*>(&person);
            if (inside(at, canvas)) {
                label.fontScale = 0.5;
                // Past 2 s in the head zone the serving time is shown, if given (-1 means none);
                // otherwise the waiting time once it exceeds 2 s.
                if (queuePerson && queuePerson->headTimer > 2.0F) {
                    if (serving != -1.0F) {
                        label.textColour = matchBGRwithRGB(servingColour);
                        label.draw(canvas, at, formatSeconds(serving) + "sec");
                    }
                } else if (waiting > 2.0F) {
                    label.textColour = drawn;
                    label.draw(canvas, at, formatSeconds(waiting) + "sec");
                }
            }
        } else {
            transparentRoi(box, drawn, 0.5, hasColour ? filledCircle : cross, {});
        }
        return;
    }
    // A person with its own colour gets a filled rectangle; otherwise a circle in the queue
    // overlay and a cross elsewhere.
    const DrawingShape shape = overlayMode == queueOverlay ? (hasColour ? filledRectangle : filledCircle)
                                                           : (hasColour ? filledRectangle : cross);
    transparentRoi(box, drawn, 0.3, shape, {});
    label.textColour = matchBGRwithRGB(black);
    if (overlayMode != twoDOverlay) {
        char heightText[32];
        std::snprintf(heightText, sizeof(heightText), "%.2f", pointHeight);
        const cv::Rect textBox = label.getTextBox(heightText);
        // The height label is centred over the point and raised by half a label box, or by less
        // for area events to leave room for the dwell label.
        const int raise = areaEvent ? static_cast<int>(label.boxHeight / 2.7) : label.boxHeight / 2;
        label.draw(canvas, {point.x - textBox.width / 2, point.y - raise}, heightText);
        if (waiting != -1.0F)
            label.draw(canvas, point, "w: " + formatSeconds(waiting) + "sec");
        if (serving != -1.0F)
            label.draw(canvas, {point.x, point.y + 5}, "s: " + formatSeconds(serving) + "sec");
    }
    if (areaEvent) {
        const std::time_t now = std::time(nullptr);
        long dwell = 0;
        bool reset = false;
        for (const auto& event : person.countingEvents) {
            if (!event.counter || event.counter->MetricID != areaMetric || !event.trigger)
                continue;
            const int state = event.trigger->getCurrentState();
            std::tm start = event.trigger->getStartTime();
            // Whole seconds since the trigger's start time.
            const long elapsed = static_cast<long>(std::difftime(now, std::mktime(&start)));
            // Dwell is the longest elapsed time over events in states 2 to 4, e.g. a start 12 s
            // ago in state 3 shows "12"; any event in state 1, or in state 2 with zero elapsed
            // time, forces 0.
            if (state == 2 || state == 3 || state == 4)
                dwell = std::max(dwell, elapsed);
            if (state == 1 || (state == 2 && elapsed == 0))
                reset = true;
        }
        if (reset)
            dwell = 0;
        char dwellText[32];
        std::snprintf(dwellText, sizeof(dwellText), "%ld", dwell);
        const cv::Rect textBox = label.getTextBox(dwellText);
        label.draw(canvas, {point.x - textBox.width / 2, point.y - static_cast<int>(label.boxHeight / 1.3)}, dwellText);
    }
}

void Drawing::drawQueuePerson(tckCmn::People& person, const cv::Scalar& colour, bool hasColour, float queueTime,
                              float serveTime, bool inHeadZone, int zoneId)
{
    if (person.path.empty())
        return;
    cv::Point point = person.getLastPathPoint().pixel;
    // Projects with footPointDisplay directly rather than footPointsDrawn, and drops the person
    // when the height is not finite.
    if (footPointDisplay) {
        const float height = person.getLastPathPoint().height;
        if (!std::isfinite(height))
            return;
        point = toFootPoint(point, height);
    }
    const int f = markerRadius;
    const cv::Rect box = personBox(point, f, canvas.size());
    const float s = scale();
    // Plain style: marker plus the w: and s: timers, each shown unless it is -1.
    if (!smooth) {
        transparentRoi(box, matchBGRwithRGB(colour), 0.3, hasColour ? filledRectangle : cross, {});
        label.textColour = matchBGRwithRGB(black);
        if (queueTime != -1.0F)
            label.draw(canvas, point, "w: " + formatSeconds(queueTime) + "sec");
        if (serveTime != -1.0F)
            label.draw(canvas, {point.x, point.y + 5}, "s: " + formatSeconds(serveTime) + "sec");
        return;
    }
    const cv::Point at(point.x + 10, point.y - 6);
    label.fontScale = 0.5;
    if (inHeadZone) {
        // In the head zone a person with its own colour is filled with the serving colour and
        // labelled with its serve time.
        const cv::Scalar fill = hasColour ? servingColour : colour;
        transparentRoi(box, matchBGRwithRGB(fill), 0.3, hasColour ? filledCircle : cross, {});
        if (serveTime != -1.0F && inside(at, canvas)) {
            label.textColour = matchBGRwithRGB(servingColour);
            label.draw(canvas, at, formatSeconds(serveTime) + "sec");
        }
        return;
    }
    const cv::Scalar zone = zoneColour(zoneId);
    transparentRoi(box, matchBGRwithRGB(hasColour ? zone : colour), 0.3, hasColour ? filledCircle : cross, {});
    // A zone without a running number (no head zone before it) shows none.
    const std::size_t index = static_cast<std::size_t>(zoneId - 1);
    if (zoneId >= 1 && index < queueNumbers.size()) {
        putText(std::to_string(queueNumbers[index]), {point.x - 2, point.y + markerRadius / 3}, 0.1 * s, black, 1,
                cv::LINE_8);
        // Advances after drawing, so the next person drawn in the same zone gets the following
        // number.
        ++queueNumbers[index];
    }
    // Queue time appears only beyond 2 s and only when its anchor lies on the canvas.
    if (queueTime > 2.0F && inside(at, canvas)) {
        label.textColour = matchBGRwithRGB(zone);
        label.draw(canvas, at, formatSeconds(queueTime) + "sec");
    }
}

void Drawing::drawGroupMember(tckCmn::People& person, const cv::Scalar& colour, bool hasColour, float memberTime,
                              int memberCount)
{
    if (person.path.empty())
        return;
    // The raw pixel is used without floor projection, and the drawing is the same in both styles;
    // -1 hides either label.
    const cv::Point point = person.getLastPathPoint().pixel;
    transparentRoi(personBox(point, markerRadius, canvas.size()), matchBGRwithRGB(colour), 0.3,
                   hasColour ? filledRectangle : filledCircle, {});
    label.textColour = matchBGRwithRGB(black);
    if (memberTime != -1.0F)
        label.draw(canvas, point, "g: " + formatSeconds(memberTime) + "sec");
    if (memberCount != -1)
        label.draw(canvas, {point.x, point.y + 5}, "n: " + std::to_string(memberCount));
}
