/*
 * Decides, for each tracked step from a previous to a current point, whether the step crosses the
 * counting polyline forward, backward, both or neither. init must run before process: it builds
 * the segment lists from the stored points, once in the given order and once reversed, and copies
 * the constructor flags into the working flags. process tests the step against both lists through
 * crossInOutValidation. It then drives the trigger: toTriggerStart for a forward crossing, toInit
 * for a backward one. It returns 0 for forward only, 1 for backward only, and 2 otherwise.
 */
#include "legacy/Incounter.h"

#include <algorithm>

#include "tracking/EventTriggerClassInterface.h"

namespace legacy {

namespace {
// The counter type and metric id the public constructor passes on; Outcounter passes its own
// through the protected constructor.
constexpr int entryCounterType = 0;
constexpr int entryMetricId = 1;
}

// c and d are not forwarded, so they have no effect.
Incounter::Incounter(std::vector<cv::Point> line, std::vector<cv::Point> second, bool zoneFlag,
                     std::vector<cv::Point> polygon, bool a, bool b, bool c, bool d, int countingMode,
                     const std::string& regionName)
    : Incounter(entryCounterType, entryMetricId, std::move(line), std::move(second), zoneFlag, std::move(polygon), a, b,
                countingMode, regionName)
{
}

Incounter::Incounter(int counterType, int metricId, std::vector<cv::Point> line, std::vector<cv::Point> second,
                     bool zoneFlag, std::vector<cv::Point> polygon, bool a, bool b, int countingMode,
                     const std::string& regionName)
    : CountingCounterInterface(counterType, metricId, regionName), zoneRequested(zoneFlag), a(a), b(b),
      countingMode(countingMode), linePoints(std::move(line)), secondPoints(std::move(second)),
      polygonPoints(std::move(polygon))
{
}

// Each pair of consecutive points gives one segment, with the normal being the direction turned a
// quarter; for (0,0)->(10,0) the direction is (10,0) and the normal (0,-10). A repeated point
// gives a zero normal, which crossInOutValidation skips.
std::vector<Incounter::LineSegment> Incounter::segmentsOf(const std::vector<cv::Point>& line)
{
    std::vector<LineSegment> segments;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const cv::Point direction = line[i] - line[i - 1];
        segments.push_back({line[i - 1], line[i], direction, {direction.y, -direction.x}});
    }
    return segments;
}

void Incounter::init()
{
    // Takes its argument by value, so linePoints and secondPoints keep their order.
    auto reversed = [](std::vector<cv::Point> points) {
        std::reverse(points.begin(), points.end());
        return points;
    };
    lineSegments = segmentsOf(linePoints);
    // Reversing negates every direction and normal, so a step that crosses against the line's own
    // sense gets a positive determinant in this list.
    lineSegmentsReversed = segmentsOf(reversed(linePoints));
    secondSegments = segmentsOf(secondPoints);
    secondSegmentsReversed = segmentsOf(reversed(secondPoints));
    polygon = polygonPoints;
    zoneFlag = zoneRequested;
    acceptFlag = !a;
    blockFlag = b;
}

bool Incounter::crossInOutValidation(const std::vector<LineSegment>& segments, const cv::Point& step,
                                     const cv::Point& start, bool zoneFlag, bool acceptFlag, bool blockFlag)
{
    const double sx = step.x;
    const double sy = step.y;
    for (const LineSegment& segment : segments) {
        if (segment.normal == cv::Point(0, 0))
            continue;
        const double dx = segment.direction.x;
        const double dy = segment.direction.y;
        // normal . step, which is also the determinant of the two directions.
        const double den = sx * dy - sy * dx;
        // Only one side counts here; parallel steps (0) and steps going the other way are left to
        // the reversed list. Example: for segment (0,0)->(10,0), step (0,-5) gives 50 and is kept,
        // while step (0,5) gives -50.
        if (!(den > 0.0))
            continue;
        const double px = static_cast<double>(segment.start.x) - start.x;
        const double py = static_cast<double>(segment.start.y) - start.y;
        // u is the fraction along the segment and t the fraction along the step; for start (5,3),
        // step (0,-5) and segment (0,0)->(10,0): u = 25/50 = 0.5, t = 30/50 = 0.6, meeting at
        // (5,0). Both ends are inclusive.
        const double u = (sy * px - sx * py) / den;
        const double t = (dy * px - dx * py) / den;
        if (u < 0.0 || u > 1.0 || t < 0.0 || t > 1.0)
            continue;
        // A crossing is accepted when the zone flag is set or acceptance is not required;
        // otherwise it is accepted only when blockFlag is clear, and when it is set the next
        // segment is tried.
        if (zoneFlag || !acceptFlag)
            return true;
        if (!blockFlag)
            return true;
    }
    return false;
}

int Incounter::process(const cv::Point& current, const cv::Point& previous, EventTriggerClassInterface* trigger)
{
    // With no earlier position there is no step, so the trigger is left untouched.
    if (previous == noPoint)
        return 2;
    const cv::Point step = current - previous;
    const bool forward = crossInOutValidation(lineSegments, step, previous, zoneFlag, acceptFlag, blockFlag);
    const bool backward = crossInOutValidation(lineSegmentsReversed, step, previous, zoneFlag, acceptFlag, blockFlag);
    if (forward) {
        if (trigger == nullptr)
            return backward ? 2 : 0;
        trigger->toTriggerStart();
        // A folded polyline can be crossed forward on one segment and backward on another in the
        // same step; the start is then undone at once.
        if (backward) {
            trigger->toInit();
            return 2;
        }
        return 0;
    }
    if (backward) {
        if (trigger != nullptr)
            trigger->toInit();
        return 1;
    }
    return 2;
}

}
