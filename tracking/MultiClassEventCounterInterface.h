#pragma once

#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "tracking/People.h"

class EventTriggerClassInterface;

// A per-region event counter. The trackers hand it every tracked person once
// per frame, together with that person's counting event for this counter; the
// counter drives the event's trigger, whose confirmed events become EventRaw
// rows. Instances of this class itself serve as plain event holders (the
// queue events), so every operation has a do-nothing default.
class MultiClassEventCounterInterface {
public:
    // The region id is the decimal number the region name starts with (0 when
    // it has none or it does not fit an int).
    MultiClassEventCounterInterface(int counterType, int metricId, const std::string& regionName);
    virtual ~MultiClassEventCounterInterface() = default;

    // Step form: 0 event, 1 ended, 2 nothing.
    virtual int process(const cv::Point& current, const cv::Point& previous, EventTriggerClassInterface* trigger);
    // Per-person form: 0 started (or entered), 1 cancelled (or left), 2 nothing.
    virtual int process(tckCmn::People* person, tckCmn::People::CountingEvent* event);
    // The queue event decision of the multi-zone queue estimator for one
    // person assigned to zone zoneId (0 none): MetricID 4 starts when the
    // head timer reaches the threshold in this region (and is killed for the
    // other regions), MetricID 5 starts once the person has a zone and ends
    // when it reaches the head; both end when the person leaves while
    // confirmed. 0 a transition was requested, 1 sent back to Init, 2 nothing.
    int checkQueueEvent(int zoneId, const tckCmn::People* person, EventTriggerClassInterface* trigger, float headTimer,
                        float serveTime, float threshold) const;
    virtual void init() {}
    virtual void resetCounting() {}

    // The region id of a zone row's name when the name is a decimal number
    // (surrounding blanks allowed) within the int range; nothing otherwise.
    static std::optional<int> parseRegionId(const std::string& name);

    int RegionID = 0;
    int MetricID = 0;
    int CounterType = 0;
};
