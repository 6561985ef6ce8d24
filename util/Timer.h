#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

// Runs callbacks after a delay, once or periodically, on one worker thread of
// its own. Callbacks of one Timer never overlap; they run in deadline order,
// equal deadlines in the order they were scheduled. Deadlines use the steady
// clock. A periodic callback keeps a fixed rate: its next deadline is the
// previous deadline plus the period, so a late run is caught up, not skipped.
//
// create, destroy and exists may be called from any thread, including from a
// callback of the same Timer. A callback that throws is caught and reported
// (util/JobErrorReport.h); the timer goes on.
//
// The destructor lets a running callback finish, drops the waiting ones and
// joins the worker; it must not run on the worker thread (that is, not from
// one of the Timer's own callbacks).
class Timer {
public:
    using Clock = std::chrono::steady_clock;

    Timer();
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Schedules handler msFromNow milliseconds from now (0: as soon as the
    // worker gets to it) and then every msPeriod milliseconds (0: once).
    // A value that is negative when read as a signed number counts as 0.
    // Returns the new id; ids start at 1 and are never reused.
    unsigned long long create(unsigned long long msFromNow, unsigned long long msPeriod,
                              std::function<void()>&& handler);

    // Cancels a timer: a waiting one is removed at once; a running one
    // finishes its current call and is then removed. False for an unknown id.
    bool destroy(unsigned long long id);

    // True while the timer waits or its callback runs.
    bool exists(unsigned long long id);

    // What the destructor does, earlier: lets a running callback finish,
    // drops the waiting ones and joins the worker. A class built on Timer
    // calls it first in its own destructor, so no callback runs while the
    // derived members are destroyed. Calling it again does nothing.
    void stop();

private:
    enum class State { waiting, running, cancelled };

    struct Instance {
        unsigned long long id = 0;
        Clock::time_point next;
        std::chrono::milliseconds period{0};
        std::function<void()> handler;
        State state = State::waiting;
    };

    struct NextActiveComparator {
        bool operator()(const Instance* a, const Instance* b) const { return a->next < b->next; }
    };

    void threadStart();
    void removeFromQueue(const Instance* instance);

    std::mutex lock;
    std::condition_variable wakeUp;
    unsigned long long nextId = 1;
    std::unordered_map<unsigned long long, Instance> active;
    // Waiting instances by deadline; a multiset keeps equal deadlines in insertion order.
    std::multiset<const Instance*, NextActiveComparator> queue;
    bool done = false;
    std::mutex joinLock;
    std::thread worker;
};
