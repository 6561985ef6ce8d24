#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "tracking/DelayedCallsInterface.h"
#include "tracking/EventTriggerServicesInterface.h"

namespace testsupport {

// A hand-driven clock for the event triggers: wall time starts at `epoch`,
// and delayed calls fire only inside advance(), on the calling thread, in
// deadline order.
class ManualClock {
public:
    static constexpr std::time_t epoch = 1700000000;

    std::time_t now() const { return epoch + static_cast<std::time_t>(elapsedMs / 1000); }
    std::int64_t elapsed() const { return elapsedMs; }
    // Moves time forward, firing every call that falls due on the way.
    void advance(std::int64_t milliseconds);
    std::unique_ptr<DelayedCallsInterface> makeDelayedCalls();
    std::size_t pendingCalls() const;

private:
    class Calls;
    friend class Calls;

    std::int64_t elapsedMs = 0;
    std::set<Calls*> facilities;
};

struct EventRow {
    int regionId, metricId, peopleTypeId, combineObjectTypeId, peopleId, start, end;
    bool operator==(const EventRow&) const = default;
};

// Records every event row; settings are plain fields. With a clock its
// triggers use hand-driven delayed calls, otherwise real Timer threads.
class RecordingEventServices : public EventTriggerServicesInterface {
public:
    explicit RecordingEventServices(ManualClock* clock = nullptr) : clock(clock) {}

    void writeEventRaw(int regionId, int metricId, int peopleTypeId, int combineObjectTypeId, int peopleId, int start,
                       int end) override;
    bool enableAreaCountingWithHeatDwell() const override { return heatDwell; }
    float frameCounted() const override { return frameCountedSeconds; }
    std::time_t now() const override;
    std::unique_ptr<DelayedCallsInterface> makeDelayedCalls() const override;

    std::vector<EventRow> rows;
    bool heatDwell = false;
    float frameCountedSeconds = 5.0F;

private:
    ManualClock* clock;
};

}
