/*
 * Drives one trigger's state object and shared data. Every command opens a Command, which takes
 * the recursive lock and counts nesting depth, then forwards to the current State. changeState
 * swaps in a fresh state made from an id and parks the old one until the outermost command ends.
 * Delayed confirmations run through a DelayedCallsInterface obtained from the services.
 * Per-confirmation generation counters decide whether a fired callback still acts. Times are kept
 * as local std::tm and written as std::mktime seconds.
 */
#include "tracking/EventTriggerClassInterface.h"

#include "tracking/ConfirmEndState.h"
#include "tracking/ConfirmStartState.h"
#include "tracking/InitState.h"
#include "tracking/KillState.h"
#include "tracking/TriggerEndState.h"
#include "tracking/TriggerStartState.h"

namespace {

std::unique_ptr<State> makeState(int id)
{
    switch (id) {
    case TriggerStartState::id:
        return std::make_unique<TriggerStartState>();
    case ConfirmStartState::id:
        return std::make_unique<ConfirmStartState>();
    case TriggerEndState::id:
        return std::make_unique<TriggerEndState>();
    case ConfirmEndState::id:
        return std::make_unique<ConfirmEndState>();
    case KillState::id:
        return std::make_unique<KillState>();
    default:
        // Any id outside 1..5 yields an InitState.
        return std::make_unique<InitState>();
    }
}

}

// A state replaced during a command may still be running further up the same
// call chain (InitState::toTriggerStart ends in a confirmation with delay 0),
// so replaced states are kept until the outermost command returns.
class EventTriggerClassInterface::Command {
public:
    explicit Command(EventTriggerClassInterface& trigger) : trigger(trigger), guard(trigger.lock) { ++trigger.depth; }
    ~Command()
    {
        // Runs before the guard member is destroyed, so retired states are freed while the lock is
        // still held.
        if (--trigger.depth == 0)
            trigger.retired.clear();
    }
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

private:
    EventTriggerClassInterface& trigger;
    std::unique_lock<std::recursive_mutex> guard;
};

EventTriggerClassInterface::EventTriggerClassInterface(std::shared_ptr<EventTriggerServicesInterface> services,
                                                       float confirmDelay)
    : current(std::make_unique<InitState>()), confirmDelay(confirmDelay), services(std::move(services))
{
}

EventTriggerClassInterface::~EventTriggerClassInterface()
{
    // A confirmation may be running on the timer thread: let it finish and
    // join the thread before the state and the lock go.
    timer.reset();
}

void EventTriggerClassInterface::process(int MetricID, int PeopleTypeID, int CombineObjectTypeID, int PeopleID,
                                         int RegionID)
{
    Command command(*this);
    current->process(*this, MetricID, PeopleTypeID, CombineObjectTypeID, PeopleID, RegionID);
}

void EventTriggerClassInterface::toInit()
{
    Command command(*this);
    current->toInit(*this);
    untouched = false;
}

void EventTriggerClassInterface::toTriggerStart()
{
    Command command(*this);
    current->toTriggerStart(*this);
    untouched = false;
}

void EventTriggerClassInterface::toConfirmStart()
{
    Command command(*this);
    current->toConfirmStart(*this);
}

void EventTriggerClassInterface::toTriggerEnd()
{
    Command command(*this);
    current->toTriggerEnd(*this);
    untouched = false;
}

void EventTriggerClassInterface::toConfirmEnd()
{
    Command command(*this);
    current->toConfirmEnd(*this);
    untouched = false;
}

void EventTriggerClassInterface::changeState(int id)
{
    Command command(*this);
    // The outgoing state is often the caller further up the stack, so it is parked rather than
    // destroyed here.
    retired.push_back(std::move(current));
    current = makeState(id);
    // The new state records its id through setStateId, which getCurrentState() reads without the
    // lock.
    current->getCurrentState(*this);
}

void EventTriggerClassInterface::prepareConfirmStart()
{
    Command command(*this);
    // The recursive lock lets this immediate confirmation re-enter the command that is already
    // running.
    if (confirmDelay == 0.0F)
        toConfirmStart();
    else
        scheduleConfirmation(confirmStartGeneration, confirmStartTimerId, &EventTriggerClassInterface::toConfirmStart);
}

void EventTriggerClassInterface::prepareConfirmEnd()
{
    Command command(*this);
    if (confirmDelay == 0.0F)
        toConfirmEnd();
    else
        scheduleConfirmation(confirmEndGeneration, confirmEndTimerId, &EventTriggerClassInterface::toConfirmEnd);
}

void EventTriggerClassInterface::cancelConfirmStart()
{
    Command command(*this);
    cancelConfirmation(confirmStartGeneration, confirmStartTimerId);
}

void EventTriggerClassInterface::cancelConfirmEnd()
{
    Command command(*this);
    cancelConfirmation(confirmEndGeneration, confirmEndTimerId);
}

void EventTriggerClassInterface::scheduleConfirmation(std::uint64_t& generation, unsigned long long& timerId,
                                                      void (EventTriggerClassInterface::*step)())
{
    // The delayed-call object is created on first use and then reused for every later
    // confirmation.
    if (!timer)
        timer = services->makeDelayedCalls();
    // Each schedule bumps the counter. A callback acts only if no later schedule or cancel changed
    // it.
    const std::uint64_t mine = ++generation;
    // Seconds to milliseconds, truncated: a delay of 1.5 gives 1500.
    const auto milliseconds = static_cast<unsigned long long>(confirmDelay * 1000.0F);
    timerId = timer->create(milliseconds, [this, &generation, mine, step] {
        // The callback takes the same lock as the worker. It can capture this and the counter by
        // reference because the destructor resets the timer before any member is freed.
        Command command(*this);
        if (generation == mine)
            (this->*step)();
    });
}

void EventTriggerClassInterface::cancelConfirmation(std::uint64_t& generation, unsigned long long timerId)
{
    // With no delay nothing was ever scheduled, so there is nothing to cancel.
    if (confirmDelay == 0.0F)
        return;
    // The counter is bumped as well as the timer cancelled. A callback that already fired and is
    // waiting for the lock will see the mismatch and do nothing.
    ++generation;
    if (timer)
        timer->destroy(timerId);
}

std::tm EventTriggerClassInterface::localNow() const
{
    const std::time_t now = services->now();
    std::tm local{};
    // localtime_r fills a caller-owned struct, unlike std::localtime, which returns shared static
    // storage.
    localtime_r(&now, &local);
    return local;
}

std::tm EventTriggerClassInterface::getStartTime() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return startTime;
}

std::tm EventTriggerClassInterface::getEndTime() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return endTime;
}

void EventTriggerClassInterface::setStartTime(const std::tm& time)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    startTime = time;
}

void EventTriggerClassInterface::setEndTime(const std::tm& time)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    endTime = time;
}

bool EventTriggerClassInterface::isUntouched() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return untouched;
}

void EventTriggerClassInterface::setStartTimeNow()
{
    setStartTime(localNow());
}

void EventTriggerClassInterface::setEndTimeNow()
{
    setEndTime(localNow());
}

void EventTriggerClassInterface::saveData(int MetricID, int PeopleTypeID, int CombineObjectTypeID, int PeopleID,
                                          int RegionID)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Copies because std::mktime normalises in place; the stored times stay unchanged. The seconds
    // are narrowed to int for the row.
    std::tm start = startTime;
    std::tm end = endTime;
    services->writeEventRaw(RegionID, MetricID, PeopleTypeID, CombineObjectTypeID, PeopleID,
                            static_cast<int>(std::mktime(&start)), static_cast<int>(std::mktime(&end)));
}
