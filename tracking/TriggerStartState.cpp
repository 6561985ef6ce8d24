/*
 * Handles the trigger-start state's moves; going on to confirmation first stamps the start time on
 * the trigger.
 */
#include "tracking/TriggerStartState.h"

#include "tracking/ConfirmStartState.h"
#include "tracking/EventTriggerClassInterface.h"
#include "tracking/InitState.h"

int TriggerStartState::getCurrentState(EventTriggerClassInterface& trigger)
{
    // Besides returning its id, the state records it on the trigger.
    trigger.setStateId(id);
    return id;
}

void TriggerStartState::toInit(EventTriggerClassInterface& trigger)
{
    trigger.changeState(InitState::id);
}

void TriggerStartState::toConfirmStart(EventTriggerClassInterface& trigger)
{
    // The start time is set before the state switch, so the confirm-start state already sees it.
    trigger.setStartTimeNow();
    trigger.changeState(ConfirmStartState::id);
}

void TriggerStartState::toTriggerEnd(EventTriggerClassInterface& trigger)
{
    trigger.changeState(InitState::id);
    trigger.cancelConfirmStart();
}
