/*
 * The running-event state. toInit drops the event back to InitState. toTriggerEnd moves to
 * TriggerEndState before requesting the end confirmation, so a zero-delay confirmation already
 * reaches the new state.
 */
#include "tracking/ConfirmStartState.h"

#include "tracking/EventTriggerClassInterface.h"
#include "tracking/InitState.h"
#include "tracking/TriggerEndState.h"

int ConfirmStartState::getCurrentState(EventTriggerClassInterface& trigger)
{
    trigger.setStateId(id);
    return id;
}

void ConfirmStartState::toInit(EventTriggerClassInterface& trigger)
{
    trigger.changeState(InitState::id);
}

void ConfirmStartState::toTriggerEnd(EventTriggerClassInterface& trigger)
{
    trigger.changeState(TriggerEndState::id);
    trigger.prepareConfirmEnd();
}
