/*
 * Reports the dead state's id, 5, after recording it on the trigger.
 */
#include "tracking/KillState.h"

#include "tracking/EventTriggerClassInterface.h"

int KillState::getCurrentState(EventTriggerClassInterface& trigger)
{
    trigger.setStateId(id);
    return id;
}
