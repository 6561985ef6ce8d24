/*
 * The watchdog loop runs on the Timer's thread. Each pass compares the steady time since the last
 * Update with the alert and exit limits, then waits up to one period on a condition variable that
 * Stop wakes. lastUpdate holds raw steady-clock ticks in an atomic, so Update needs no lock. The
 * stop flag and the wake-up share stopLock.
 */
#include "util/HealthChecker.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <thread>
#include <utility>

#include "util/DevicePath.h"
#include "util/Utils.h"

namespace {

std::int64_t steadyNow()
{
    // Raw steady-clock ticks; sinceUpdate turns a difference of two readings back into a duration
    // of the same clock.
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

}

HealthChecker::HealthChecker(std::string name, AlertSink sink) : HealthChecker(std::move(name), std::move(sink), Limits{})
{
}

HealthChecker::HealthChecker(std::string name, AlertSink sink, Limits limits)
    : lastUpdate(steadyNow()), limits(limits), name(std::move(name)), sink(std::move(sink))
{
    checkTimerId = create(0, 0, [this] { CheckHealth(); });
}

HealthChecker::~HealthChecker()
{
    // The loop is told to end and woken before the base Timer is stopped.
    Stop();
    Timer::stop();
}

void HealthChecker::Update()
{
    lastUpdate.store(steadyNow());
}

void HealthChecker::Stop()
{
    {
        // Setting the flag under the lock before notifying keeps the loop from missing the signal
        // between its check and its wait.
        std::lock_guard<std::mutex> guard(stopLock);
        stop = true;
    }
    stopSignal.notify_all();
}

std::chrono::steady_clock::duration HealthChecker::sinceUpdate() const
{
    return std::chrono::steady_clock::duration(steadyNow() - lastUpdate.load());
}

void HealthChecker::Alert(const std::string& message)
{
    const std::string line = getUTCDateTimeString(std::time(nullptr), "%F %X") + " : " + message;
    {
        // The file is opened in append mode for each alert and closed at the block's end, before
        // the console line; a file that cannot be opened is skipped.
        std::ofstream file(devicePath(alertFile), std::ios::out | std::ios::app);
        if (file)
            file << line << "\n";
    }
    std::cout << line << std::endl;
    if (sink.error)
        sink.error(message);
}

void HealthChecker::CheckHealth()
{
    for (;;) {
        // With the default limits (10 s, 10 s, 60 s), an activity that stops updating alerts on
        // the first pass after 10 s and then every period, and the process aborts at the first
        // check past 60 s.
        if (sinceUpdate() > limits.alertAfter)
            Alert(name + " is blocked.");
        {
            std::unique_lock<std::mutex> lock(stopLock);
            // Returns early once Stop sets the flag; the predicate also absorbs spurious wake-ups.
            stopSignal.wait_for(lock, limits.period, [this] { return stop; });
        }
        // The exit limit is tested before the stop flag: a watchdog stopped
        // too late still ends the process.
        if (sinceUpdate() > limits.exitAfter)
            exitProcess();
        std::lock_guard<std::mutex> lock(stopLock);
        if (stop) {
            destroy(checkTimerId);
            return;
        }
    }
}

void HealthChecker::exitProcess()
{
    const std::string message = "Auto exit after timeout on " + name + "...";
    std::cout << message << std::endl;
    if (sink.critical)
        sink.critical(message);
    // The pause leaves the sinks one period to deliver the message; abort then ends the process
    // without running destructors.
    std::this_thread::sleep_for(limits.period);
    std::abort();
}
