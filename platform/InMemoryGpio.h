#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/GpioInterface.h"

// A pin bank held in memory, for hosts without the board. Tests and the
// development run script it: the mode names and levels the board would show
// (setPin), and input edges (setInputLevel), whose handlers run on the bank's
// own interrupt thread as on the device. Every write can be observed.
//
// Thread-safe: every call takes the bank's lock; handlers and the observer run
// without it.
class InMemoryGpio : public GpioInterface {
public:
    // Called after every digitalWrite with the pin and the level.
    using WriteObserver = std::function<void(int pin, int level)>;

    InMemoryGpio() = default;
    // Stops and joins the interrupt thread; edges not yet delivered are dropped.
    ~InMemoryGpio() override;
    InMemoryGpio(const InMemoryGpio&) = delete;
    InMemoryGpio& operator=(const InMemoryGpio&) = delete;

    int setup() override;
    void pinMode(int pin, Mode mode) override;
    std::string pinModeName(int pin) const override;
    int digitalRead(int pin) const override;
    void digitalWrite(int pin, int level) override;
    void pullUpDnControl(int pin, Pull pull) override;
    bool registerInterrupt(int pin, int edge, std::function<void()> handler) override;

    // Scripts what the board shows on a pin, without raising an edge.
    void setPin(int pin, const std::string& modeName, int level);
    // An outside level change on an input pin: a matching edge queues the
    // pin's handler for the interrupt thread.
    void setInputLevel(int pin, int level);
    void setWriteObserver(WriteObserver observer);

    Pull pullOf(int pin) const;
    int setupCalls() const;
    // Blocks until every queued edge has been handled.
    void waitForInterrupts();

private:
    struct Pin {
        std::string mode = "IN";
        int level = 0;
        Pull pull = Pull::off;
        int edge = 0;
        std::function<void()> handler;
    };

    void interruptLoop();

    mutable std::mutex lock;
    std::condition_variable wake;
    std::condition_variable drained;
    std::map<int, Pin> pins;
    std::deque<std::function<void()>> pending;
    bool handling = false;
    bool stopping = false;
    int setups = 0;
    WriteObserver observer;
    std::thread interruptThread;
};
