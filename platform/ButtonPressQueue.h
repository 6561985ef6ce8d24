#pragma once

#include <atomic>
#include <chrono>
#include <functional>

// Presses of a push button, handed from the thread that sees them (the pin
// interrupt thread, the bus consumer) to the thread that acts on them (the
// analysis worker). post() never blocks; take() returns the presses since the
// last take, at most `limit`, so a bouncing button cannot pile up work.
class ButtonPressQueue {
public:
    explicit ButtonPressQueue(int limit = 16) : limit(limit) {}

    void post();
    // Presses since the last call (0 when none), and clears them.
    int take();
    // A callable that posts to this queue, for register_GPIO_PIN_CallBack and the bus consumer.
    std::function<void()> poster();
    std::chrono::steady_clock::time_point lastPress() const { return last.load(); }

private:
    const int limit;
    std::atomic<int> presses{0};
    std::atomic<std::chrono::steady_clock::time_point> last{};
};
