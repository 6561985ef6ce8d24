#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Polls the condition every millisecond until it holds or the time-out
// passes; returns the condition's last value. For waiting on other threads.
// The time-out is a ceiling for a sanitised build on a small, busy machine,
// not a measure of speed.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}
