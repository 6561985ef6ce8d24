#pragma once

#include <ctime>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/People.h"

namespace sqlDatabase {
class CountingTable;
class ScaledSetting;
namespace ParamTableElement {
class EnvironmentParam;
class TrackingParam;
}
}

// The single-region line counter. A person whose path crosses the in-line in
// its forward direction is counted in, one crossing the out-line forward is
// counted out. A crossing stays pending while the person is inside the
// u-turn zone and is dropped when the person walks back over the same line;
// the optional filter zone (a crossing counts only while the person has
// crossed the zone boundary an odd number of times) and the optional
// exclusion line (whoever crosses it is counted as staff) refine it.
//
// Once per frame the counting hub calls resetCounting, process with the
// tracker's people and the frame time, then reads the frame's counts. Every
// step a person's path gained since the previous frame is looked at in turn
// (the multiple-hypothesis tracker adds several at once when it decides late). Each
// counted crossing also becomes an EventRaw row (region 1, metric 1 in,
// 2 out) unless the two-dimensional tracker runs, whose people carry no
// type; tckPpl::trackerFamily says which tracker runs (in the heat-map
// detection mode a heat tracker, whatever `LegacyTracking` says).
// Noise and staff people get their rows but do not add to the counts.
//
// The per-person state lives in the person record (inLineState,
// outLineState, inZoneParity, outZoneParity, exclusionState and the result
// in areaCountState: 1 in, 2 out, 3 both, 5 not counted).
//
// Threads: the analysis worker only, with the parameter table's read lock
// held by the caller (the groups and scaled settings are read live).
class LineCounter {
public:
    // One straight piece of a counting line, working-image pixels. A step
    // crosses it forward when it goes towards the side the normal points to.
    struct LineSegment {
        cv::Point start;
        cv::Point end;
        cv::Point direction;  // end - start
        cv::Point normal;     // (direction.y, -direction.x)

        LineSegment(cv::Point from, cv::Point to);
    };
    using Line = std::vector<LineSegment>;

    // Crossing states of the in- and out-line.
    static constexpr int noCrossing = 0;
    static constexpr int forwardPending = 7;
    static constexpr int backwardPending = 9;
    // Results kept in the person's areaCountState.
    static constexpr int countedIn = 1;
    static constexpr int countedOut = 2;
    static constexpr int countedInOut = 3;
    static constexpr int notCounted = 5;

    // The references are kept: each source must outlive the counter.
    LineCounter(const sqlDatabase::ParamTableElement::EnvironmentParam& environment,
                const sqlDatabase::ParamTableElement::TrackingParam& tracking,
                const sqlDatabase::ScaledSetting& scaled, sqlDatabase::CountingTable& counting);
    virtual ~LineCounter() = default;
    LineCounter(const LineCounter&) = delete;
    LineCounter& operator=(const LineCounter&) = delete;

    // One frame; `now` stamps every event row of the frame.
    virtual void process(const std::vector<std::shared_ptr<tckCmn::People>>& people, std::time_t now);
    // Takes the lines, zones and switches from the scaled settings and the
    // environment group.
    virtual void init();
    virtual void resetCounting();

    // The frame's counts; before the first process they say so on the debug stream.
    int getInCount();
    int getOutCount();

    // The segments of a polyline (none for fewer than 2 points).
    static Line makeLine(const std::vector<cv::Point>& points);
    // Whether a line can be crossed at all: one segment of non-zero length.
    static bool isUsable(const Line& line);
    // Whether the step prev -> last crosses the segment forward, both ends of
    // both included.
    static bool vecIntersecTest(const LineSegment& segment, const cv::Point& prev, const cv::Point& last);
    // 1 when the step crosses the line forward, 2 when it crosses the
    // reversed line forward, else 0. With the point before prev given, a step
    // that only leaves a segment on which the previous step ended, in the
    // same direction, is the same passage and does not cross again.
    static int crossDirection(const Line& line, const Line& reversed, const cv::Point& prev, const cv::Point& last,
                              const cv::Point* beforePrev = nullptr);

    const Line& getInSegments() const { return inSegments; }
    const Line& getOutSegments() const { return outSegments; }
    const Line& getExclusionSegments() const { return exclusionSegments; }
    const std::vector<cv::Point>& getFilterZone() const { return filterZone; }
    const std::vector<cv::Point>& getUTurnZone() const { return uTurnZone; }

protected:
    enum class Which { in, out };

    // One step of a person's path: from the point before `end` to `end`.
    struct Step {
        Step(const tckCmn::People::Path& path, std::size_t end);

        cv::Point prev;
        cv::Point last;
        // The last point before prev that differs from it, if any.
        const cv::Point* beforePrev = nullptr;
    };

    // The in- and out-line checks and the counting of one step (null: the
    // person has no new step this frame).
    void countStep(tckCmn::People& person, const Step* step, std::time_t now);
    // 1 while the person's crossing of the line is to be counted now.
    int checkCrossLine(tckCmn::People& person, Which which, const Step* step);
    // Whether the step crossed the filter-zone boundary (always true for a
    // zone of fewer than 3 points; false without a step).
    bool checkFilterZone(const tckCmn::People& person, const Step* step) const;
    bool isOutsideUTurnZone(const cv::Point& last) const;
    void applyExclusionLine(tckCmn::People& person, const Step* step);
    int countingInOut(tckCmn::People& person, int inState, int outState, std::time_t now);
    // Writes the rows of one counted person; returns whether the counts grow.
    bool writeEvents(tckCmn::People& person, bool in, bool out, std::time_t now);
    void reportNotRun() const;

    const sqlDatabase::ParamTableElement::EnvironmentParam& environment;
    const sqlDatabase::ParamTableElement::TrackingParam& tracking;
    const sqlDatabase::ScaledSetting& scaled;
    sqlDatabase::CountingTable& counting;

    int processState = 0;
    Line inSegments, inSegmentsReversed;
    Line outSegments, outSegmentsReversed;
    Line exclusionSegments, exclusionSegmentsReversed;
    std::vector<cv::Point> filterZone;
    std::vector<cv::Point> uTurnZone;
    int inCount = 0;
    int outCount = 0;
    bool filterZoneEnabled = false;
    bool exclusionLineEnabled = false;
    bool exclusionCancelMode = false;
};
