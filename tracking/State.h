#pragma once

class EventTriggerClassInterface;

// One state of the counting-event state machine. A state has no data; the
// trigger owns exactly one at a time and replaces it on every transition.
// Every command a state does not handle does nothing.
class State {
public:
    virtual ~State() = default;

    virtual void process(EventTriggerClassInterface& trigger, int metricId, int peopleTypeId,
                         int combineObjectTypeId, int peopleId, int regionId) {}
    // Writes the state's id into the trigger and returns it.
    virtual int getCurrentState(EventTriggerClassInterface& trigger) = 0;
    virtual void toInit(EventTriggerClassInterface& trigger) {}
    virtual void toTriggerStart(EventTriggerClassInterface& trigger) {}
    virtual void toConfirmStart(EventTriggerClassInterface& trigger) {}
    virtual void toTriggerEnd(EventTriggerClassInterface& trigger) {}
    virtual void toConfirmEnd(EventTriggerClassInterface& trigger) {}
};
