/*
 * Keeps each pin's mode name, level, pull and edge handler in one map under one mutex, adding a
 * pin record on first write. Matching outside level changes queue handlers that one interrupt
 * thread, started by the first valid registerInterrupt, runs one at a time with the lock released;
 * waitForInterrupts sleeps until the queue is empty and no handler runs.
 */
#include "platform/InMemoryGpio.h"

#include <exception>
#include <iostream>

InMemoryGpio::~InMemoryGpio()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // Setting stopping under the lock means the interrupt thread cannot miss it between its
        // check and its wait; it then exits without taking any queued handler.
        stopping = true;
    }
    wake.notify_all();
    if (interruptThread.joinable())
        interruptThread.join();
}

int InMemoryGpio::setup()
{
    std::lock_guard<std::mutex> guard(lock);
    ++setups;
    return 0;
}

void InMemoryGpio::pinMode(int pin, Mode mode)
{
    std::lock_guard<std::mutex> guard(lock);
    pins[pin].mode = mode == Mode::output ? "OUT" : "IN";
}

std::string InMemoryGpio::pinModeName(int pin) const
{
    std::lock_guard<std::mutex> guard(lock);
    const auto found = pins.find(pin);
    // Lookups leave unknown pins out of the map; such a pin reports "IN" here and level 0 in
    // digitalRead.
    return found == pins.end() ? std::string("IN") : found->second.mode;
}

int InMemoryGpio::digitalRead(int pin) const
{
    std::lock_guard<std::mutex> guard(lock);
    const auto found = pins.find(pin);
    return found == pins.end() ? 0 : found->second.level;
}

void InMemoryGpio::digitalWrite(int pin, int level)
{
    WriteObserver notify;
    {
        std::lock_guard<std::mutex> guard(lock);
        pins[pin].level = level != 0 ? 1 : 0;
        // The observer is copied and called after the lock is released, so it may call back into
        // the bank without deadlocking on the non-recursive mutex.
        notify = observer;
    }
    if (notify)
        notify(pin, level != 0 ? 1 : 0);
}

void InMemoryGpio::pullUpDnControl(int pin, Pull pull)
{
    std::lock_guard<std::mutex> guard(lock);
    Pin& state = pins[pin];
    state.pull = pull;
    // Only an input pin with a pull takes the pull's level; no edge is queued, and Pull::off
    // leaves the level unchanged.
    if (state.mode == "IN" && pull != Pull::off)
        state.level = pull == Pull::up ? 1 : 0;
}

bool InMemoryGpio::registerInterrupt(int pin, int edge, std::function<void()> handler)
{
    if (edge != edgeFalling && edge != edgeRising && edge != edgeBoth)
        return false;
    std::lock_guard<std::mutex> guard(lock);
    Pin& state = pins[pin];
    state.edge = edge;
    state.handler = std::move(handler);
    if (!interruptThread.joinable())
        interruptThread = std::thread([this] { interruptLoop(); });
    return true;
}

void InMemoryGpio::setPin(int pin, const std::string& modeName, int level)
{
    std::lock_guard<std::mutex> guard(lock);
    Pin& state = pins[pin];
    state.mode = modeName;
    state.level = level != 0 ? 1 : 0;
}

void InMemoryGpio::setInputLevel(int pin, int level)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        Pin& state = pins[pin];
        const int before = state.level;
        state.level = level != 0 ? 1 : 0;
        const bool rising = before == 0 && state.level == 1;
        const bool falling = before == 1 && state.level == 0;
        const bool matches = (rising && (state.edge == edgeRising || state.edge == edgeBoth)) ||
                             (falling && (state.edge == edgeFalling || state.edge == edgeBoth));
        // The same level again, or a pin with no registered edge (edge 0), queues nothing; a copy
        // of the handler is queued, so a later registration leaves a pending edge unchanged.
        if (!matches || !state.handler)
            return;
        pending.push_back(state.handler);
    }
    wake.notify_all();
}

void InMemoryGpio::setWriteObserver(WriteObserver newObserver)
{
    std::lock_guard<std::mutex> guard(lock);
    observer = std::move(newObserver);
}

GpioInterface::Pull InMemoryGpio::pullOf(int pin) const
{
    std::lock_guard<std::mutex> guard(lock);
    const auto found = pins.find(pin);
    return found == pins.end() ? Pull::off : found->second.pull;
}

int InMemoryGpio::setupCalls() const
{
    std::lock_guard<std::mutex> guard(lock);
    return setups;
}

void InMemoryGpio::waitForInterrupts()
{
    std::unique_lock<std::mutex> guard(lock);
    drained.wait(guard, [this] { return (pending.empty() && !handling) || stopping; });
}

void InMemoryGpio::interruptLoop()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [this] { return stopping || !pending.empty(); });
        if (stopping)
            break;
        auto handler = std::move(pending.front());
        pending.pop_front();
        // handling keeps waitForInterrupts blocked while a handler runs after the queue has
        // emptied.
        handling = true;
        guard.unlock();
        // Exceptions are caught and printed so that one failing handler does not end the interrupt
        // thread.
        try {
            handler();
        } catch (const std::exception& error) {
            std::cout << "GPIO interrupt handler failed: " << error.what() << std::endl;
        } catch (...) {
            std::cout << "GPIO interrupt handler failed" << std::endl;
        }
        guard.lock();
        handling = false;
        drained.notify_all();
    }
    drained.notify_all();
}
