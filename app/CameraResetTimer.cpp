/*
 * Wraps one POSIX timer. arm replaces any existing timer with a new periodic one, disarm deletes
 * it, and the two getters query it with timer_gettime. The armed flag is the only record of
 * whether id holds a live timer, so each call checks it before using id, and disarm can be called
 * repeatedly.
 */
#include "app/CameraResetTimer.h"

#include <csignal>
#include <cstdio>

namespace {

// Adds the two fields into one nanosecond count, so {2, 500000000} gives 2500000000 ns.
std::chrono::nanoseconds toDuration(const timespec& value)
{
    return std::chrono::seconds(value.tv_sec) + std::chrono::nanoseconds(value.tv_nsec);
}

}

CameraResetTimer::~CameraResetTimer()
{
    disarm();
}

void CameraResetTimer::disarm()
{
    if (armed)
        timer_delete(id);
    armed = false;
}

bool CameraResetTimer::arm(std::chrono::seconds period, void* value)
{
    // Disarming first means re-arming never leaves the earlier timer alive.
    disarm();
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGRTMIN;
    event.sigev_value.sival_ptr = value;
    if (timer_create(CLOCK_REALTIME, &event, &id) == -1) {
        std::perror("timer_create");
        return false;
    }
    itimerspec schedule{};
    // Only whole seconds are set. Copying it_value into it_interval makes the first expiry and
    // every later one a period apart: 15 minutes gives 900 s for both.
    schedule.it_value.tv_sec = static_cast<time_t>(period.count());
    schedule.it_interval = schedule.it_value;
    if (timer_settime(id, 0, &schedule, nullptr) == -1) {
        std::perror("timer_settime");
        timer_delete(id);
        return false;
    }
    armed = true;
    return true;
}

std::chrono::nanoseconds CameraResetTimer::getInterval() const
{
    itimerspec current{};
    // When the timer is not armed, zero is returned and id is never passed to timer_gettime.
    if (!armed || timer_gettime(id, &current) == -1)
        return {};
    return toDuration(current.it_interval);
}

std::chrono::nanoseconds CameraResetTimer::getRemaining() const
{
    itimerspec current{};
    if (!armed || timer_gettime(id, &current) == -1)
        return {};
    return toDuration(current.it_value);
}
