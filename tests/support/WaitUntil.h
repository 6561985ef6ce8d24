#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Polls the condition every `poll` (a millisecond by default; longer for a
// condition that costs much, such as reading a program's output) until it
// holds or the time-out passes; returns the condition's last value. For
// waiting on other threads and programs. The time-out is a ceiling for a
// sanitised build on a small, busy machine, not a measure of speed.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(30),
               std::chrono::milliseconds poll = std::chrono::milliseconds(1))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}
