#pragma once

#include <functional>

// Runs a callback once after a delay and can cancel it before it runs.
// The event trigger's delayed confirmations go through it.
class DelayedCallsInterface {
public:
    virtual ~DelayedCallsInterface() = default;

    // Schedules the handler milliseconds from now; returns its id.
    virtual unsigned long long create(unsigned long long milliseconds, std::function<void()> handler) = 0;
    // Cancels a pending handler; false when the id is unknown or already ran.
    virtual bool destroy(unsigned long long id) = 0;
};
