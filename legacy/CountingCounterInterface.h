#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "tracking/MultiClassEventCounterInterface.h"

namespace legacy {

// The earlier form of a per-region event counter: it decides on a person's
// last step alone (the last two path points, in integer image pixels) and
// drives the person's trigger for this counter. The trackers ask it once per
// person and frame; both forms of the question end in the step form.
//
// Step form results: 0 the event was started, 1 it was cancelled, 2 nothing.
class CountingCounterInterface : public MultiClassEventCounterInterface {
public:
    // Passed as the previous point when a person has none yet.
    static inline const cv::Point noPoint{-1, -1};

    CountingCounterInterface(int counterType, int metricId, const std::string& regionName)
        : MultiClassEventCounterInterface(counterType, metricId, regionName)
    {
    }

    int process(const cv::Point& current, const cv::Point& previous, EventTriggerClassInterface* trigger) override
    {
        return 2;
    }
    // The person's last step and the trigger of its event.
    int process(tckCmn::People* person, tckCmn::People::CountingEvent* event) override;
    void init() override = 0;
    void resetCounting() override = 0;
};

}
