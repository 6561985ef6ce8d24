#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/MultiClassEventCounterInterface.h"

// The per-region dwell counter: one event per person and region, started on
// the person's first entry into the region's area counting zone, whose end
// is the start plus the whole time spent inside over every visit (finished
// visits and the current one each truncated to whole seconds). The tracker
// saves it when the track ends, as MetricID 3.
//
// Per person the counting event carries the summed dwell of finished visits
// and the clock of the current visit's entry; the trigger carries the start
// and end times. Analysis worker only.
class HeatCounter : public MultiClassEventCounterInterface {
public:
    static constexpr int counterType = 3;
    static constexpr int metricId = 3;
    // Nanoseconds of a monotonic clock.
    using Clock = std::function<std::int64_t()>;

    // Zone in working-image pixels; a point on its border is inside.
    HeatCounter(std::vector<cv::Point> zone, const std::string& regionName);
    HeatCounter(std::vector<cv::Point> zone, const std::string& regionName, Clock clock);

    // 0 entered in this step, 1 left, 2 otherwise.
    int process(tckCmn::People* person, tckCmn::People::CountingEvent* event) override;

    const std::vector<cv::Point>& getZone() const { return zone; }

private:
    bool inside(const cv::Point& point) const;
    // Starts the event, or resumes it with its first start time kept.
    void startOrResume(EventTriggerClassInterface& trigger) const;
    void updateEndTime(EventTriggerClassInterface& trigger, const tckCmn::People::CountingEvent& event,
                       std::int64_t now) const;

    std::vector<cv::Point> zone;
    Clock clock;
};
