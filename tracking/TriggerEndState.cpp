/*
 * Handles the trigger-end state's moves by switching the trigger to another state id and
 * cancelling pending confirmation where needed.
 */
#include "tracking/TriggerEndState.h"

#include "tracking/ConfirmEndState.h"
#include "tracking/ConfirmStartState.h"
#include "tracking/EventTriggerClassInterface.h"

int TriggerEndState::getCurrentState(EventTriggerClassInterface& trigger)
{
    // Besides returning its id, the state records it on the trigger.
    trigger.setStateId(id);
    return id;
}

void TriggerEndState::toTriggerStart(EventTriggerClassInterface& trigger)
{
    trigger.changeState(ConfirmStartState::id);
    trigger.cancelConfirmEnd();
}

void TriggerEndState::toConfirmEnd(EventTriggerClassInterface& trigger)
{
    trigger.changeState(ConfirmEndState::id);
}
