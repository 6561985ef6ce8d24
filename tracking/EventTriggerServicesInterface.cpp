/*
 * Supplies the default delayed-call facility: a new TimerDelayedCalls on each call.
 */
#include "tracking/EventTriggerServicesInterface.h"

#include "tracking/TimerDelayedCalls.h"

std::unique_ptr<DelayedCallsInterface> EventTriggerServicesInterface::makeDelayedCalls() const
{
    return std::make_unique<TimerDelayedCalls>();
}
