#pragma once

#include <chrono>
#include <ctime>

// The periodic camera reset: a POSIX timer on the real-time clock that
// raises SIGRTMIN one period after it is armed and then every period. The
// signal is taken by the program's signal thread, which resets the camera.
// Destroying the object deletes the timer.
class CameraResetTimer {
public:
    CameraResetTimer() = default;
    ~CameraResetTimer();
    CameraResetTimer(const CameraResetTimer&) = delete;
    CameraResetTimer& operator=(const CameraResetTimer&) = delete;

    // Creates and starts the timer; value travels with each signal. On a
    // failure prints perror("timer_create") or perror("timer_settime") and
    // returns false (no timer is left behind).
    bool arm(std::chrono::seconds period, void* value);
    // Deletes the timer; a signal it already raised may still be pending.
    void disarm();
    bool isArmed() const { return armed; }
    timer_t getId() const { return id; }
    // The period of the armed timer and the time to its next expiry (zero when not armed).
    std::chrono::nanoseconds getInterval() const;
    std::chrono::nanoseconds getRemaining() const;

private:
    timer_t id{};
    bool armed = false;
};
