#pragma once

#include <functional>
#include <mutex>
#include <thread>

// Takes the process's signals on a thread of its own instead of in an
// asynchronous handler: SIGINT and SIGTERM ask the program to stop, SIGRTMIN
// (raised by the camera-reset timer) asks for a camera reset. The handlers
// run on this thread, one at a time, so they may lock, allocate and wait.
//
// blockSignals() must run on the main thread before any other thread is
// started: threads inherit the blocked mask, so the three signals wait,
// pending, until this thread takes them (also those that arrive before it
// exists). The signal's own value is never used: whoever may send SIGRTMIN to
// the process can ask for a reset, nothing more.
class SignalThread {
public:
    struct Handlers {
        // SIGINT or SIGTERM, with its number. Called once; afterwards the
        // thread takes no further signal.
        std::function<void(int signal)> stop;
        // SIGRTMIN.
        std::function<void()> reset;
    };

    static void blockSignals();

    // Starts taking signals.
    explicit SignalThread(Handlers handlers);
    // stop(), then joins.
    ~SignalThread();
    SignalThread(const SignalThread&) = delete;
    SignalThread& operator=(const SignalThread&) = delete;

    // Ends the taking of signals; when it returns no handler runs and none
    // will. May be called from any thread but the signal thread itself.
    void stop();

private:
    void run();

    Handlers handlers;
    int signalFd = -1;
    int wakeFd = -1;
    std::mutex joinLock;
    std::thread worker;
};
