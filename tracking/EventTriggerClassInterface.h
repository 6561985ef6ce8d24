#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "tracking/EventTriggerServicesInterface.h"
#include "tracking/State.h"

// The per-person, per-counter counting-event state machine: it turns a
// counter's raw observations (started, stopped) into one confirmed event with
// a start and an end time and writes it as an EventRaw row.
//
// States: 0 InitState, 1 TriggerStartState, 2 ConfirmStartState,
// 3 TriggerEndState, 4 ConfirmEndState, 5 KillState.
//
// Threads: the analysis worker (tracker and counters) and the delayed
// confirmations both drive it; every command runs under the trigger's own
// lock, so the transitions of one trigger are serialised. A confirmation that
// was cancelled, or superseded by a newer one, does nothing when it fires.
// The destructor stops and joins the delayed-call thread before anything
// else is freed.
class EventTriggerClassInterface {
public:
    EventTriggerClassInterface(std::shared_ptr<EventTriggerServicesInterface> services, float confirmDelay);
    virtual ~EventTriggerClassInterface();
    EventTriggerClassInterface(const EventTriggerClassInterface&) = delete;
    EventTriggerClassInterface& operator=(const EventTriggerClassInterface&) = delete;

    // Only ConfirmEndState acts on it: writes the event.
    void process(int MetricID, int PeopleTypeID, int CombineObjectTypeID, int PeopleID, int RegionID);
    int getCurrentState() const { return stateId.load(); }

    void toInit();
    void toTriggerStart();
    void toConfirmStart();
    void toTriggerEnd();
    void toConfirmEnd();
    // Puts the trigger straight into the state with this id (0..5).
    void changeState(int id);

    // With no delay confirm at once on this thread, else after the delay.
    void prepareConfirmStart();
    void prepareConfirmEnd();
    void cancelConfirmStart();
    void cancelConfirmEnd();

    std::tm getStartTime() const;
    std::tm getEndTime() const;
    void setStartTime(const std::tm& time);
    // The dwell counter sets the end itself when the person leaves its zone.
    void setEndTime(const std::tm& time);
    float getConfirmDelay() const { return confirmDelay; }
    bool isUntouched() const;

    // Used by the states.
    void setStartTimeNow();
    void setEndTimeNow();
    void saveData(int MetricID, int PeopleTypeID, int CombineObjectTypeID, int PeopleID, int RegionID);
    EventTriggerServicesInterface& getServices() { return *services; }
    void setStateId(int id) { stateId.store(id); }

private:
    // Holds the lock for one command; retired states are freed when the outermost command ends.
    class Command;

    void scheduleConfirmation(std::uint64_t& generation, unsigned long long& timerId, void (EventTriggerClassInterface::*step)());
    void cancelConfirmation(std::uint64_t& generation, unsigned long long timerId);
    std::tm localNow() const;

    mutable std::recursive_mutex lock;
    int depth = 0;
    std::vector<std::unique_ptr<State>> retired;

    std::unique_ptr<State> current;
    std::tm startTime{};
    std::tm endTime{};
    const float confirmDelay;
    std::shared_ptr<EventTriggerServicesInterface> services;
    bool untouched = true;
    // Made on the first delayed confirmation.
    std::unique_ptr<DelayedCallsInterface> timer;
    unsigned long long confirmStartTimerId = 0;
    unsigned long long confirmEndTimerId = 0;
    std::uint64_t confirmStartGeneration = 0;
    std::uint64_t confirmEndGeneration = 0;
    std::atomic<int> stateId{0};
};
