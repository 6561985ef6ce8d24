/*
 * Connects the engine to the people-tracking pipeline. Each process() call queues one frame, runs
 * one scan, and turns the engine's recorded corner tracks into People3d objects with paths. Tracks
 * that have aged out are retired. Detections of recent frames are kept in history, so a track's
 * corner coordinates can be matched back to full humanPoint detections. Counting events are
 * attached to a person when it is created and are fed every path step. Their triggers are ended
 * when the track ages out, and confirmed when the person is removed on the following process()
 * call.
 */
#include "tracking/mht/MHTTracker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "tracking/MultiClassEventCounterInterface.h"
#include "tracking/EventTriggerClassInterface.h"
#include "tracking/mht/CONSTVEL_MDL.h"
#include "tracking/mht/CORNER_TRACK_MHT.h"
#include "tracking/mht/ptrDLIST_OF.h"

namespace mht {

namespace {

bool sameDouble(float stored, double wanted)
{
    // The float is widened and compared exactly, so a match needs x to be that float unchanged;
    // any arithmetic on the coordinate would break the lookup.
    return static_cast<double>(stored) == wanted;
}

// No hypothesis tree, or no chance of a detection: no track is ever kept.
bool isUsableDepth(int depth)
{
    return depth >= 1;
}

bool isUsableDetectionProbability(float probability)
{
    return probability > 0.0F;
}

std::string unusable(const std::string& name, const std::string& value, const std::string& replacement)
{
    return name + " " + value + " leaves the multiple-hypothesis tracker nothing to track; it tracks with " +
           replacement;
}

std::string decimal(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

}

// A depth below 1 or a detection probability of 0 or less keeps the Settings default; every other
// value is copied as given. For example, mhtMaxDepth 0 leaves maxDepth at its default.
MHTTracker::Settings MHTTracker::readSettings(const tckPpl::TrackerSettings& values)
{
    Settings s;
    s.positionVarianceX = static_cast<double>(values.mhtPositionVarianceX);
    s.positionVarianceY = static_cast<double>(values.mhtPositionVarianceY);
    if (isUsableDetectionProbability(values.mhtProbDetect))
        s.probDetect = static_cast<double>(values.mhtProbDetect);
    s.probEnd = static_cast<double>(values.mhtProbEnd);
    if (isUsableDepth(values.mhtMaxDepth))
        s.maxDepth = values.mhtMaxDepth;
    s.maxGHypos = values.mhtMaxGHypos;
    s.minDistance = static_cast<double>(values.minDistance3D);
    return s;
}

std::vector<std::string> MHTTracker::unusableSettings(const tckPpl::TrackerSettings& values)
{
    // Reports the same two cases that readSettings replaces, naming the default that takes their
    // place.
    const Settings defaults;
    std::vector<std::string> lines;
    if (!isUsableDepth(values.mhtMaxDepth))
        lines.push_back(unusable("mhtMaxDepth", std::to_string(values.mhtMaxDepth), std::to_string(defaults.maxDepth)));
    if (!isUsableDetectionProbability(values.mhtProbDetect))
        lines.push_back(
            unusable("mhtProbDetect", decimal(values.mhtProbDetect), decimal(defaults.probDetect)));
    return lines;
}

// Reads the settings from the environment, then delegates to the constructor that takes them.
MHTTracker::MHTTracker(std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment, Counters counters)
    : MHTTracker(environment, std::move(counters), readSettings(environment->settings()))
{
}

MHTTracker::MHTTracker(std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment, Counters counters,
                       const Settings& settings)
    : settings(settings), environment(std::move(environment)), counters(std::move(counters))
{
    // The model is built first because the engine receives a list that holds its raw pointer. The
    // destructor resets the engine before the model, so the model outlives it.
    model = std::make_unique<CONSTVEL_MDL>(settings.positionVarianceX, settings.positionVarianceY,
                                           settings.unusedThird, settings.unusedFourth, settings.processVariance,
                                           settings.newTrackDensity, settings.probEnd, settings.probDetect,
                                           settings.initialVelocityVariance, settings.correlationThreshold,
                                           settings.gate);
    ptrDLIST_OF<MODEL> models;
    models.append(model.get());
    engine = std::make_unique<CORNER_TRACK_MHT>(settings.maxDepth, settings.minHypothesisRatio, settings.maxGHypos,
                                                models, std::log(settings.falseAlarmDensity));
    engine->clearQueue();
}

MHTTracker::~MHTTracker()
{
    // clear() commits every pending decision. The tracks are then converted and exported one last
    // time, before anything is released.
    engine->clear();
    publishedTime = engine->getCurrentTime();
    engine->setPublishedTime(publishedTime);
    createPeople(engine->getRecordedTracks());
    exportAndDeleteOldTracks(engine->getRecordedTracks());
    peopleList.clear();
    people.clear();
    history.clear();
    counters.clear();
    engine.reset();
    model.reset();
}

tckCmn::humanPoint MHTTracker::missingPoint()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    tckCmn::humanPoint point;
    // The pixel (-1, -1) is the marker that createPeople tests for when it carries the previous
    // pixel forward.
    point.pixel = {-1, -1};
    point.headRect = cv::Rect();
    point.bodyRect = cv::Rect();
    point.position = {nan, nan};
    point.height = nan;
    point.classValue = 0;
    point.humanScore = 0.0F;
    point.classified = false;
    point.collected = false;
    return point;
}

void MHTTracker::process(const CORNERLIST& frame)
{
    // Triggers run first, and persons marked deletable by the previous call are removed before the
    // new frame is scanned.
    processEventTrigger();
    const bool removed = deleteDeletablePeople();
    // An empty frame is queued too: without it the scan would do nothing,
    // so tracks would get no skips and their last steps would wait for the
    // next detection to be committed.
    engine->addReports(frame);
    // Only frames with detections are saved and counted, so frameCounter and the history limit are
    // measured in non-empty frames.
    if (!frame.corners.empty()) {
        saveReports(frame);
        ++frameCounter;
    }
    engine->scan();
    publishedTime = engine->getCurrentTime();
    engine->setPublishedTime(publishedTime);
    const bool created = createPeople(engine->getRecordedTracks());
    const bool exported = exportAndDeleteOldTracks(engine->getRecordedTracks());
    deleteOldMeasurements();
    if (removed || created || exported)
        updatePeopleList();
}

void MHTTracker::saveReports(const CORNERLIST& frame)
{
    for (const CORNER& corner : frame.corners) {
        // Corners that share a frameNumber share one history entry; the entry's stamp is the
        // frameCounter value when the entry was first saved.
        auto entry = std::find_if(history.begin(), history.end(),
                                  [&](const FrameReports& f) { return f.frameNumber == corner.frameNumber; });
        if (entry != history.end())
            entry->detections.push_back(corner.detection);
        else
            history.push_back(FrameReports{frameCounter, {corner.detection}, corner.frameNumber});
    }
}

void MHTTracker::deleteOldMeasurements()
{
    // With k non-empty frames saved so far, the stamps run from 0 to k-1, and those up to
    // k-2*maxDepth+1 are dropped. For example, k = 20 and maxDepth = 3 give a limit of 15, so
    // stamps 16 to 19 stay.
    const int limit = frameCounter - 2 * settings.maxDepth + 1;
    history.erase(std::remove_if(history.begin(), history.end(), [limit](const FrameReports& f) { return f.stamp <= limit; }),
                  history.end());
}

tckCmn::humanPoint MHTTracker::getHumanPointFromCorner(int frameNumber, double x, double y) const
{
    // A NaN coordinate marks a step without a report.
    if (std::isnan(x))
        return missingPoint();
    const auto entry = std::find_if(history.begin(), history.end(),
                                    [&](const FrameReports& f) { return f.frameNumber == frameNumber; });
    if (entry == history.end())
        return missingPoint();
    // The first detection whose x and y both match exactly is used.
    for (const auto& detection : entry->detections)
        if (sameDouble(detection.position.x, x) && sameDouble(detection.position.y, y))
            return detection;
    return missingPoint();
}

void MHTTracker::addCountingEvents(tckPpl::People3d& person)
{
    for (const auto& counter : counters) {
        if (!counter)
            continue;
        float delay = 0.0F;
        // MetricID 1 or 2 gets no delay and 3 gets a delay of 1; any other metric gets no counting
        // event.
        if (counter->MetricID == 1 || counter->MetricID == 2)
            delay = 0.0F;
        else if (counter->MetricID == 3)
            delay = 1.0F;
        else
            continue;
        tckCmn::People::CountingEvent event;
        event.counter = counter;
        event.trigger = std::make_shared<EventTriggerClassInterface>(environment, delay);
        person.countingEvents.push_back(std::move(event));
    }
}

void MHTTracker::appendPoint(tckPpl::People3d& person, const tckCmn::humanPoint& point)
{
    // before is read only before appendToPath, which may change the path. A step is measured only
    // when both points have finite positions, so missing points add no distance.
    const tckCmn::humanPoint* before = person.path.empty() ? nullptr : &person.path.back();
    if (before != nullptr && std::isfinite(point.position.x) && std::isfinite(before->position.x)) {
        person.lastStep = std::sqrt(point.distance3dPlanarSq(*before));
        person.movedDistance += person.lastStep;
    }
    person.appendToPath(point);
    // Once movedDistance reaches minDistance, measuringMove is cleared; it is never set again
    // here.
    if (person.measuringMove && static_cast<double>(person.movedDistance) >= settings.minDistance)
        person.measuringMove = false;
    processCountingEvent(person);
}

bool MHTTracker::createPeople(std::list<CORNER_TRACK>& tracks)
{
    bool reached = false;
    for (CORNER_TRACK& track : tracks) {
        // Tracks that are empty or older than ageLimit() are left for exportAndDeleteOldTracks.
        if (track.elements.empty() || track.elements.back().time < ageLimit())
            continue;
        auto known = std::find_if(people.begin(), people.end(), [&](const Tracked& t) { return t.trackId == track.trackId; });
        if (known == people.end()) {
            // A new track whose first element is a skipped frame, and that has dropped no
            // elements, does not become a person on this call.
            if (track.droppedElements == 0 && track.elements.front().frameNumber == CORNER_TRACK_ELEMENT::skippedFrame)
                continue;
            std::vector<tckCmn::humanPoint> points;
            for (const CORNER_TRACK_ELEMENT& element : track.elements) {
                tckCmn::humanPoint point = getHumanPointFromCorner(element.frameNumber, element.reportX, element.reportY);
                // A missing pixel takes the previous point's pixel, so the counters see a
                // continuous position; a missing first point keeps (-1, -1).
                if (point.pixel == cv::Point(-1, -1) && !points.empty())
                    point.pixel = points.back().pixel;
                points.push_back(point);
            }
            auto person = std::make_shared<tckPpl::People3d>(static_cast<unsigned short>(nextPersonId++), nullptr);
            // The three calls run in a fixed order, and each channel stays in range. For example,
            // 180 + r1 % 76 falls between 180 and 255.
            const int r1 = std::rand();
            const int r2 = std::rand();
            const int r3 = std::rand();
            person->color = {static_cast<unsigned char>(180 + r1 % 76), static_cast<unsigned char>(230 + r2 % 26),
                             static_cast<unsigned char>(150 + r3 % 106)};
            addCountingEvents(*person);
            for (const auto& point : points)
                appendPoint(*person, point);
            // converted is set to the track's total element count, so later calls append only the
            // elements added after this one.
            people.push_back(Tracked{track.trackId, person, track.totalElements()});
            reached = true;
        } else {
            const int total = track.totalElements();
            if (known->converted >= total)
                continue;
            tckPpl::People3d& person = *known->person;
            auto element = track.elements.begin();
            // converted counts every element ever seen, and droppedElements are gone from the
            // front, so the first unconverted element sits at converted - droppedElements. For
            // example, with converted 10 and 9 dropped, the walk starts at index 1, past the kept
            // element that was already converted.
            std::advance(element, std::max(0, known->converted - track.droppedElements));
            for (; element != track.elements.end(); ++element) {
                tckCmn::humanPoint point = getHumanPointFromCorner(element->frameNumber, element->reportX, element->reportY);
                if (point.pixel == cv::Point(-1, -1) && !person.path.empty())
                    point.pixel = person.path.back().pixel;
                appendPoint(person, point);
            }
            known->converted = total;
            reached = true;
        }
        // The converted steps are no longer needed; the last one keeps the track's age.
        if (std::find_if(people.begin(), people.end(), [&](const Tracked& t) { return t.trackId == track.trackId; }) !=
            people.end())
            track.dropOldElements(1);
    }
    return reached;
}

void MHTTracker::processCountingEvent(tckPpl::People3d& person)
{
    const auto& path = person.path;
    // With exactly two points, the previous pixel is passed as (-1, -1); from three points on, it
    // is the second-to-last pixel.
    if (path.size() < 2)
        return;
    const cv::Point current = path.back().pixel;
    const cv::Point previous = path.size() == 2 ? cv::Point(-1, -1) : path[path.size() - 2].pixel;
    for (auto& event : person.countingEvents)
        if (event.counter)
            event.counter->process(current, previous, event.trigger.get());
}

void MHTTracker::processEventTrigger()
{
    // Every trigger that has a counter is processed on each frame with the person's type and id.
    for (auto& tracked : people) {
        tckPpl::People3d& person = *tracked.person;
        for (auto& event : person.countingEvents)
            if (event.trigger && event.counter)
                event.trigger->process(event.counter->MetricID, person.PeopleTypeID, person.CombineObjectTypeID,
                                       person.id, event.counter->RegionID);
    }
}

bool MHTTracker::exportAndDeleteOldTracks(std::list<CORNER_TRACK>& tracks)
{
    bool marked = false;
    const int limit = ageLimit();
    for (auto track = tracks.begin(); track != tracks.end();) {
        // Only tracks whose last element is at or after the limit survive. A removed track's
        // person is marked deletable and its triggers are told to end; the person itself goes on
        // the next process() call.
        if (!track->elements.empty() && track->elements.back().time >= limit) {
            ++track;
            continue;
        }
        const auto known =
            std::find_if(people.begin(), people.end(), [&](const Tracked& t) { return t.trackId == track->trackId; });
        if (known != people.end()) {
            known->person->deletable = true;
            for (auto& event : known->person->countingEvents)
                if (event.trigger)
                    event.trigger->toTriggerEnd();
            marked = true;
        }
        track = tracks.erase(track);
    }
    // After the tracks, the engine drops the false alarms older than the same limit.
    engine->pruneFalseAlarms(limit);
    return marked;
}

bool MHTTracker::deleteDeletablePeople()
{
    bool removed = false;
    for (auto tracked = people.begin(); tracked != people.end();) {
        tckPpl::People3d& person = *tracked->person;
        if (!person.deletable) {
            ++tracked;
            continue;
        }
        for (auto& event : person.countingEvents)
            if (event.trigger && event.counter) {
                // The end is confirmed and then processed once more, so each trigger sees it
                // before the person is erased.
                event.trigger->toConfirmEnd();
                event.trigger->process(event.counter->MetricID, person.PeopleTypeID, person.CombineObjectTypeID,
                                       person.id, event.counter->RegionID);
            }
        tracked = people.erase(tracked);
        removed = true;
    }
    return removed;
}

void MHTTracker::updatePeopleList()
{
    // The list is rebuilt in full from people, in the same order.
    peopleList.clear();
    for (const auto& tracked : people)
        peopleList.push_back(tracked.person);
}

}
