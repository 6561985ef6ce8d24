#pragma once

#include "tracking/DelayedCallsInterface.h"
#include "util/Timer.h"

// Delayed calls on a Timer of their own (one worker thread). Destroying the
// object stops and joins that thread: a handler that is running finishes
// first, waiting ones are dropped.
class TimerDelayedCalls : public DelayedCallsInterface {
public:
    unsigned long long create(unsigned long long milliseconds, std::function<void()> handler) override;
    bool destroy(unsigned long long id) override;

private:
    Timer timer;
};
