/*
 * Implements the gate with one mutex that open, close, enter and leave all take; close waits on
 * the condition variable until the leave that drops inside to zero notifies it.
 */
#include "camera/CallbackGate.h"

void CallbackGate::open()
{
    std::lock_guard<std::mutex> guard(lock);
    opened = true;
}

void CallbackGate::close()
{
    std::unique_lock<std::mutex> guard(lock);
    opened = false;
    left.wait(guard, [this] { return inside == 0; });
}

bool CallbackGate::isOpen()
{
    std::lock_guard<std::mutex> guard(lock);
    return opened;
}

bool CallbackGate::enter()
{
    std::lock_guard<std::mutex> guard(lock);
    if (!opened)
        return false;
    ++inside;
    return true;
}

void CallbackGate::leave()
{
    std::lock_guard<std::mutex> guard(lock);
    if (--inside == 0)
        left.notify_all();
}
