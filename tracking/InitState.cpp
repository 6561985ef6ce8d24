#include "tracking/InitState.h"

#include "tracking/EventTriggerClassInterface.h"
#include "tracking/KillState.h"
#include "tracking/TriggerStartState.h"

int InitState::getCurrentState(EventTriggerClassInterface& trigger)
{
    trigger.setStateId(id);
    return id;
}

void InitState::toInit(EventTriggerClassInterface& trigger)
{
    // A counter that rules the person out at first sight kills the event for good.
    if (trigger.isUntouched())
        trigger.changeState(KillState::id);
}

void InitState::toTriggerStart(EventTriggerClassInterface& trigger)
{
    trigger.changeState(TriggerStartState::id);
    trigger.prepareConfirmStart();
}
