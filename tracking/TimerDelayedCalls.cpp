/*
 * Creates and cancels delayed calls by passing them straight to the owned Timer. The id that
 * create returns is the handle that destroy takes.
 */
#include "tracking/TimerDelayedCalls.h"

unsigned long long TimerDelayedCalls::create(unsigned long long milliseconds, std::function<void()> handler)
{
    return timer.create(milliseconds, 0, std::move(handler));
}

bool TimerDelayedCalls::destroy(unsigned long long id)
{
    return timer.destroy(id);
}
