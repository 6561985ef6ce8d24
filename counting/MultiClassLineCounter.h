#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/MultiClassEventCounterInterface.h"

class LogChannel;

// The per-region line counter of multi-region counting: it decides from each
// person's last step when that person's event for this region is started,
// cancelled and ended; the event's trigger writes the row. T is cv::Point
// (working-image pixels, compared with the path points' pixels) or
// cv::Point2f (floor metres, compared with the path points' floor positions).
//
// Per person it keeps nothing itself: the counting event carries the line
// state (crossing: 0, 7 forward, 9 backward), the zone parity, the u-turn
// flag and the staff mark. Analysis worker only; no lock.
template <typename T>
class MultiClassLineCounter : public MultiClassEventCounterInterface {
public:
    // One straight piece of a line: start P, end Q, direction Q − P and the
    // normal (direction.y, −direction.x) that points to the forward side.
    struct Segment {
        T start;
        T end;
        T direction;
        T normal;
    };

    // The three settings are taken as the counting hub passes them; they do
    // not change what these counters do.
    MultiClassLineCounter(std::vector<T> linePoints, std::vector<T> exclusionPoints, std::vector<T> zonePoints,
                          std::vector<T> uTurnPoints, bool xUTurn, bool exclusionCancelMode, int queueCounting,
                          int counterType, int metricId, const std::string& regionName);

    int process(tckCmn::People* person, tckCmn::People::CountingEvent* event) override;
    void init() override;
    void resetCounting() override { frameEvents = 0; }

    // Where the step prev → last crosses the line: 0 not (or forward on one
    // segment and backward on another), 1 forward, 2 backward. A step that
    // starts on a segment does not cross it; one that ends on it does.
    static int crossDirection(const T& prev, const T& last, const std::vector<Segment>& segments);
    static std::vector<Segment> segmentsOf(const std::vector<T>& points);

    // Where the downcast error of a person without types is logged (borrowed;
    // the console debug stream without one).
    void setErrorLog(LogChannel* log) { errorLog = log; }

    const std::vector<T>& getLinePoints() const { return linePoints; }
    const std::vector<Segment>& getLineSegments() const { return lineSegments; }
    const std::vector<T>& getZone() const { return zone; }
    const std::vector<T>& getUTurnZone() const { return uTurnZone; }

protected:
    std::vector<T> linePoints;
    std::vector<T> exclusionPoints;
    std::vector<T> zonePoints;
    std::vector<T> uTurnPoints;
    std::vector<Segment> lineSegments;
    std::vector<Segment> exclusionSegments;
    std::vector<T> zone;
    std::vector<T> uTurnZone;

private:
    void saveConfirmedEvent(tckCmn::People& person, tckCmn::People::CountingEvent& event);

    int frameEvents = 0;
    LogChannel* errorLog = nullptr;
};

extern template class MultiClassLineCounter<cv::Point>;
extern template class MultiClassLineCounter<cv::Point2f>;
