#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "legacy/CountingCounterInterface.h"

namespace legacy {

// The earlier release's entry counter of a region: a step that crosses the
// counting line forward starts the person's event, a step that crosses it
// backward cancels it. Crossings are computed in floating point, so a step
// that meets a segment at a fractional point of it is still seen.
//
// Unlike the current region counters it has no zone, u-turn zone or
// exclusion handling of its own; the zone flag and the two acceptance flags
// only decide whether a geometric crossing counts (with the zone flag set,
// which the counting hub passes, every forward crossing does).
class Incounter : public CountingCounterInterface {
public:
    struct LineSegment {
        cv::Point start;
        cv::Point end;
        cv::Point direction;  // end - start
        cv::Point normal;     // (direction.y, -direction.x)
    };

    // line: the counting line; second: a second line kept with its segments;
    // polygon: the region kept for the zone flag; a clears the acceptance
    // requirement, b blocks crossings that need it; c and d are accepted and
    // unused; countingMode is the queueCounting setting of the region.
    Incounter(std::vector<cv::Point> line, std::vector<cv::Point> second, bool zoneFlag, std::vector<cv::Point> polygon,
              bool a, bool b, bool c, bool d, int countingMode, const std::string& regionName);

    void init() override;
    void resetCounting() override { count = 0; }
    int process(const cv::Point& current, const cv::Point& previous, EventTriggerClassInterface* trigger) override;
    using CountingCounterInterface::process;

    // The segments of a polyline (none for fewer than two points).
    static std::vector<LineSegment> segmentsOf(const std::vector<cv::Point>& line);
    // Whether the step from start crosses one of the segments forward (along
    // its normal) within both the segment and the step, and that crossing is
    // accepted by the flags.
    static bool crossInOutValidation(const std::vector<LineSegment>& segments, const cv::Point& step,
                                     const cv::Point& start, bool zoneFlag, bool acceptFlag, bool blockFlag);

    const std::vector<LineSegment>& getLineSegments() const { return lineSegments; }
    const std::vector<LineSegment>& getLineSegmentsReversed() const { return lineSegmentsReversed; }
    int getCount() const { return count; }

protected:
    Incounter(int counterType, int metricId, std::vector<cv::Point> line, std::vector<cv::Point> second,
              bool zoneFlag, std::vector<cv::Point> polygon, bool a, bool b, int countingMode,
              const std::string& regionName);

private:
    int count = 0;
    const bool zoneRequested;
    const bool a;
    const bool b;
    bool zoneFlag = false;
    bool acceptFlag = false;
    bool blockFlag = false;
    int countingMode = 0;
    std::vector<cv::Point> linePoints;
    std::vector<cv::Point> secondPoints;
    std::vector<cv::Point> polygonPoints;
    std::vector<cv::Point> polygon;
    std::vector<LineSegment> lineSegments;
    std::vector<LineSegment> lineSegmentsReversed;
    std::vector<LineSegment> secondSegments;
    std::vector<LineSegment> secondSegmentsReversed;
};

}
