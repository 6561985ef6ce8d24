/*
 * Test doubles for the event triggers and trackers. ManualClock keeps a set of the delayed-call
 * facilities it has made; each facility registers itself on construction and leaves on
 * destruction, and advance() scans all live facilities for calls that fall due. The recording
 * services and the fake environment write event rows into vectors and can draw time and delayed
 * calls from a ManualClock. RecordingCounter logs its calls into a log that several counters can
 * share.
 */
#include "tests/support/TrackingFakes.h"

#include <limits>
#include <mutex>

#include "tracking/EventTriggerClassInterface.h"

namespace testsupport {

class ManualClock::Calls : public DelayedCallsInterface {
public:
    explicit Calls(ManualClock& clock) : clock(clock) { clock.facilities.insert(this); }
    ~Calls() override { clock.facilities.erase(this); }

    unsigned long long create(unsigned long long milliseconds, std::function<void()> handler) override
    {
        // Ids start at 1 and grow per facility; the deadline is fixed against the clock's time at
        // creation.
        const unsigned long long id = nextId++;
        pending[id] = Pending{clock.elapsedMs + static_cast<std::int64_t>(milliseconds), std::move(handler)};
        return id;
    }
    bool destroy(unsigned long long id) override { return pending.erase(id) > 0; }

    struct Pending {
        std::int64_t due;
        std::function<void()> handler;
    };
    ManualClock& clock;
    unsigned long long nextId = 1;
    std::map<unsigned long long, Pending> pending;
};

void ManualClock::advance(std::int64_t milliseconds)
{
    const std::int64_t target = elapsedMs + milliseconds;
    for (;;) {
        Calls* owner = nullptr;
        unsigned long long id = 0;
        std::int64_t due = std::numeric_limits<std::int64_t>::max();
        for (Calls* calls : facilities)
            for (const auto& [pendingId, pending] : calls->pending)
                if (pending.due <= target && pending.due < due) {
                    owner = calls;
                    id = pendingId;
                    due = pending.due;
                }
        if (owner == nullptr)
            break;
        // Time moves to each deadline before its handler runs: advancing 1000 ms from 0 with calls
        // due at 300 and 800 runs them seeing elapsed() of 300, then 800, and ends at 1000.
        elapsedMs = std::max(elapsedMs, due);
        std::function<void()> handler = std::move(owner->pending[id].handler);
        owner->pending.erase(id);
        handler();
    }
    elapsedMs = target;
}

std::unique_ptr<DelayedCallsInterface> ManualClock::makeDelayedCalls()
{
    return std::make_unique<Calls>(*this);
}

std::size_t ManualClock::pendingCalls() const
{
    std::size_t count = 0;
    for (const Calls* calls : facilities)
        count += calls->pending.size();
    return count;
}

void RecordingEventServices::writeEventRaw(int regionId, int metricId, int peopleTypeId, int combineObjectTypeId,
                                           int peopleId, int start, int end)
{
    rows.push_back({regionId, metricId, peopleTypeId, combineObjectTypeId, peopleId, start, end});
}

std::time_t RecordingEventServices::now() const
{
    // Without a clock, the real wall time and the base class's own delayed calls are used.
    return clock != nullptr ? clock->now() : std::time(nullptr);
}

std::unique_ptr<DelayedCallsInterface> RecordingEventServices::makeDelayedCalls() const
{
    return clock != nullptr ? clock->makeDelayedCalls() : EventTriggerServicesInterface::makeDelayedCalls();
}

std::chrono::steady_clock::time_point FakeTrackerEnvironment::steadyNow() const
{
    // Steady time is the manual elapsed milliseconds counted from the steady clock's epoch, so
    // intervals follow advance() and not real time.
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock.elapsed()));
}

void FakeTrackerEnvironment::writeEventRaw(int regionId, int metricId, int peopleTypeId, int combineObjectTypeId,
                                           int peopleId, int start, int end)
{
    // The hook runs before the row is added, so it sees the rows written so far without this one.
    if (onWrite)
        onWrite();
    rows.push_back({regionId, metricId, peopleTypeId, combineObjectTypeId, peopleId, start, end});
}

int RecordingCounter::process(const cv::Point& current, const cv::Point& previous, EventTriggerClassInterface*)
{
    log.push_back({MetricID, -1, false});
    steps.emplace_back(current, previous);
    return 2;
}

int RecordingCounter::process(tckCmn::People* person, tckCmn::People::CountingEvent* event)
{
    log.push_back({MetricID, person->id, true});
    // The event is started only when the trigger exists, is in state 0 and crossing is still 0;
    // that call sets crossing to 7 and returns 0, and every other call returns 2.
    if (drive && event->trigger && event->trigger->getCurrentState() == 0 && event->crossing == 0) {
        event->crossing = 7;
        event->trigger->toTriggerStart();
        return 0;
    }
    return 2;
}

}
