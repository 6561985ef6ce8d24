/*
 * Decides from the last step of a person's path when that person's event for one region starts, is
 * cancelled and ends. init builds the segments and zones from the stored points and must run
 * before process. process tests the step with crossDirection, keeps the crossing state and zone
 * parity in the event and moves its trigger. A trigger found in the confirm-end state goes to the
 * person's saveEvent with the metric and region.
 */
#include "counting/MultiClassLineCounter.h"

#include <opencv2/imgproc.hpp>

#include "storage/LogChannel.h"
#include "tracking/EventTriggerClassInterface.h"
#include "tracking/People3d.h"
#include "util/Debug.h"

namespace {

// Trigger states as getCurrentState reports them; only toTriggerStart, toInit and toTriggerEnd are
// called here.
constexpr int initState = 0;
constexpr int triggerStartState = 1;
constexpr int confirmStartState = 2;
constexpr int confirmEndState = 4;

constexpr int crossedForward = 7;
constexpr int crossedBackward = 9;

template <typename T>
T positionOf(const tckCmn::humanPoint& point);

template <>
cv::Point positionOf<cv::Point>(const tckCmn::humanPoint& point)
{
    return point.pixel;
}

template <>
cv::Point2f positionOf<cv::Point2f>(const tckCmn::humanPoint& point)
{
    return point.position;
}

// Inside the polygon or on its border.
template <typename T>
bool insideOrOn(const std::vector<T>& polygon, const T& point)
{
    // pointPolygonTest returns 0 for a border point, so the border counts as inside.
    const cv::Point2f at(static_cast<float>(point.x), static_cast<float>(point.y));
    return cv::pointPolygonTest(polygon, at, false) >= 0.0;
}

}

template <typename T>
MultiClassLineCounter<T>::MultiClassLineCounter(std::vector<T> linePoints, std::vector<T> exclusionPoints,
                                                std::vector<T> zonePoints, std::vector<T> uTurnPoints, bool,
                                                bool, int, int counterType, int metricId,
                                                const std::string& regionName)
    : MultiClassEventCounterInterface(counterType, metricId, regionName), linePoints(std::move(linePoints)),
      exclusionPoints(std::move(exclusionPoints)), zonePoints(std::move(zonePoints)),
      uTurnPoints(std::move(uTurnPoints))
{
}

template <typename T>
std::vector<typename MultiClassLineCounter<T>::Segment> MultiClassLineCounter<T>::segmentsOf(const std::vector<T>& points)
{
    std::vector<Segment> segments;
    if (points.size() < 2)
        return segments;
    // n points give n-1 segments; fewer than 2 give none, so that line is never crossed.
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const T direction = points[i + 1] - points[i];
        segments.push_back({points[i], points[i + 1], direction, T(direction.y, -direction.x)});
    }
    return segments;
}

template <typename T>
void MultiClassLineCounter<T>::init()
{
    lineSegments = segmentsOf(linePoints);
    exclusionSegments = segmentsOf(exclusionPoints);
    // Polygons under 3 points become empty, which process treats as no zone.
    zone = zonePoints.size() >= 3 ? zonePoints : std::vector<T>();
    uTurnZone = uTurnPoints.size() >= 3 ? uTurnPoints : std::vector<T>();
}

template <typename T>
int MultiClassLineCounter<T>::crossDirection(const T& prev, const T& last, const std::vector<Segment>& segments)
{
    int result = 0;
    const double dx = static_cast<double>(last.x) - static_cast<double>(prev.x);
    const double dy = static_cast<double>(last.y) - static_cast<double>(prev.y);
    for (const Segment& segment : segments) {
        if (segment.normal.x == 0 && segment.normal.y == 0)
            continue;
        const double directionX = segment.direction.x;
        const double directionY = segment.direction.y;
        // den is zero when step and segment are parallel, which gives no crossing.
        const double den = dx * directionY - dy * directionX;
        if (den == 0.0)
            continue;
        const double wx = static_cast<double>(segment.start.x) - static_cast<double>(prev.x);
        const double wy = static_cast<double>(segment.start.y) - static_cast<double>(prev.y);
        // u is the position along the segment and t the position along the step; a step ending on
        // the segment crosses it, and the next step, starting there, does not. Segment
        // (0,0)-(10,0) with step (5,5)-(5,-5) gives den 100 and u = t = 0.5.
        const double u = (wx * dy - wy * dx) / den;
        const double t = (directionY * wx - directionX * wy) / den;
        if (!(u > 0.0 && u <= 1.0 && t > 0.0 && t <= 1.0))
            continue;
        // side equals den; the step above gives 100, which is forward. Opposite crossings on two
        // segments cancel.
        const double side = dx * static_cast<double>(segment.normal.x) + dy * static_cast<double>(segment.normal.y);
        if (side > 0.0)
            result = result == 2 ? 0 : 1;
        else if (side < 0.0)
            result = result == 1 ? 0 : 2;
    }
    return result;
}

template <typename T>
void MultiClassLineCounter<T>::saveConfirmedEvent(tckCmn::People& person, tckCmn::People::CountingEvent& event)
{
    // Any person that is not a People3d is logged, and its event stays unsaved.
    auto* person3d = dynamic_cast<tckPpl::People3d*>(&person);
    if (person3d == nullptr) {
        const std::string message = "Exception caught: People pointer downcasting failed in line counter!";
        if (errorLog != nullptr)
            errorLog->error(message);
        else
            cDebug << message << std::endl;
        return;
    }
    person3d->saveEvent(event, MetricID, RegionID);
}

template <typename T>
int MultiClassLineCounter<T>::process(tckCmn::People* person, tckCmn::People::CountingEvent* event)
{
    // Returns 0 when it starts the trigger, 1 when it sends an open trigger back to init, and 2
    // otherwise.
    if (person == nullptr || event == nullptr || !event->trigger)
        return 2;
    EventTriggerClassInterface& trigger = *event->trigger;
    // A trigger left in the confirm-end state is saved before this step is looked at.
    if (trigger.getCurrentState() == confirmEndState)
        saveConfirmedEvent(*person, *event);

    const auto& path = person->getPath();
    if (path.size() < 2)
        return 2;
    const T prev = positionOf<T>(path[path.size() - 2]);
    const T last = positionOf<T>(path.back());

    // Crossing the exclusion line either way sets the staff flag; nothing here clears it.
    const int excluded = crossDirection(prev, last, exclusionSegments);
    if (excluded == 1 || excluded == 2)
        event->saveAsStaff = true;

    const int crossed = crossDirection(prev, last, lineSegments);
    // Crossing back undoes a pending crossing: forward then backward returns to 0, while a repeat
    // in the same direction keeps the state.
    if (crossed == 1) {
        if (event->crossing == 0)
            event->crossing = crossedForward;
        else if (event->crossing == crossedBackward)
            event->crossing = 0;
    } else if (crossed == 2) {
        if (event->crossing == 0)
            event->crossing = crossedBackward;
        else if (event->crossing == crossedForward)
            event->crossing = 0;
    }

    // Without a zone the event is always in it; otherwise each step that enters or leaves the zone
    // flips the parity.
    if (zone.empty())
        event->inZone = true;
    else if (insideOrOn(zone, last) != insideOrOn(zone, prev))
        event->inZone = !event->inZone;

    const int state = trigger.getCurrentState();
    const bool open = state == triggerStartState || state == confirmStartState;
    int result = 2;
    if (event->inZone) {
        // Only a forward crossing while in the zone starts an idle trigger and adds to
        // frameEvents; an open trigger is cancelled when the crossing is undone or the parity says
        // outside.
        if (state == initState && event->crossing == crossedForward) {
            trigger.toTriggerStart();
            ++frameEvents;
            result = 0;
        } else if (open && (event->crossing == 0 || event->crossing == crossedBackward)) {
            trigger.toInit();
            result = 1;
        }
    } else if (open) {
        trigger.toInit();
        result = 1;
    }

    // While the person is in the u-turn zone the event stays open.
    if (!uTurnZone.empty() && insideOrOn(uTurnZone, last)) {
        // In the u-turn zone nothing is ended or cleared, so a walk back can still cancel the
        // event.
        event->inUTurnZone = true;
        return result;
    }
    event->inUTurnZone = false;
    // Outside it a confirmed start is ended, and a crossing clears both crossing and parity so the
    // next passage starts afresh.
    if (event->inZone) {
        if (trigger.getCurrentState() == confirmStartState)
            trigger.toTriggerEnd();
        if (event->crossing != 0) {
            event->crossing = 0;
            event->inZone = false;
        }
    }
    return result;
}

// These are the two instantiations declared extern in the header.
template class MultiClassLineCounter<cv::Point>;
template class MultiClassLineCounter<cv::Point2f>;
