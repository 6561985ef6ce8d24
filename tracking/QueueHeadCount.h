#pragma once

#include <atomic>
#include <ctime>
#include <functional>

namespace tckPpl {

// What a queue tracker shares with every person it made: the number of
// persons standing at the queue head, and the wall clock (whole seconds) of
// the persons' stamps. A person may outlive its tracker in a job of another
// thread, so each holds this object by shared pointer. The count is atomic:
// the analysis worker changes it, any thread may read it.
class QueueHeadCount {
public:
    using Clock = std::function<std::time_t()>;

    // An empty clock reads the system clock.
    explicit QueueHeadCount(Clock clock = {}) : clock(std::move(clock)) {}

    unsigned short get() const { return count.load(); }
    void raise() { count.fetch_add(1); }
    // Lowers the count when it is above 0; false (and no change) at 0.
    bool lower();
    std::time_t now() const { return clock ? clock() : std::time(nullptr); }

private:
    std::atomic<unsigned short> count{0};
    Clock clock;
};

}
