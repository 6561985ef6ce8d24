#pragma once

#include <condition_variable>
#include <mutex>

// Lets a teardown wait for callbacks that are still running on another
// thread: callbacks pass the gate while it is open, close() shuts it and waits
// until every callback inside has left. A callback that finds the gate closed
// must not touch what the teardown is about to destroy.
class CallbackGate {
public:
    // One callback's passage; true while it is inside the gate.
    class Pass {
    public:
        explicit Pass(CallbackGate& gate) : gate(gate), inside(gate.enter()) {}
        ~Pass()
        {
            if (inside)
                gate.leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return inside; }

    private:
        CallbackGate& gate;
        bool inside;
    };

    void open();
    // Refuses new callbacks and waits for those inside to leave. Must not be
    // called from a callback that holds a Pass of this gate.
    void close();
    bool isOpen();

private:
    bool enter();
    void leave();

    std::mutex lock;
    std::condition_variable left;
    bool opened = false;
    int inside = 0;
};
