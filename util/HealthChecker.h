#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "util/Timer.h"

// A watchdog over one long-running activity that reports progress with
// Update(). Without an update for more than `alertAfter` it raises an alert
// every period: a line "<UTC date and time> : <name> is blocked." appended to
// the alert file, the same line on standard output (also without "--verbose")
// and the message to the alert sink's error (the program points it at the
// logger's "StereoImageAnalyzer" channel). Without an update for more than
// `exitAfter` it prints "Auto exit after timeout on <name>...", hands it to
// the sink's critical, waits one period and aborts the process.
//
// Time without update is measured on the steady clock, so a jump of the wall
// clock (time synchronisation at boot) neither aborts a healthy process nor
// hides a blocked one. The check loop runs on the Timer's worker thread.
//
// Update and Stop may be called from any thread. Stop ends the loop at once
// unless the exit limit has already passed (then the process still ends). The
// destructor stops the loop and waits for it.
class HealthChecker : public Timer {
public:
    struct Limits {
        std::chrono::milliseconds period{std::chrono::seconds(10)};
        std::chrono::milliseconds alertAfter{std::chrono::seconds(10)};
        std::chrono::milliseconds exitAfter{std::chrono::seconds(60)};
    };

    // Where alerts go besides the alert file and standard output; either
    // function may be empty. Both are called from the check loop's thread.
    struct AlertSink {
        std::function<void(const std::string&)> error;
        std::function<void(const std::string&)> critical;
    };

    static constexpr const char* alertFile = "/home/pi/alert.txt";

    // Starts checking at once.
    HealthChecker(std::string name, AlertSink sink);
    HealthChecker(std::string name, AlertSink sink, Limits limits);
    ~HealthChecker();

    void Update();
    void Stop();
    // Writes one alert line to the alert file (device path), standard output and the log.
    void Alert(const std::string& message);
    // The check loop.
    void CheckHealth();

    const std::string& getName() const { return name; }

private:
    std::chrono::steady_clock::duration sinceUpdate() const;
    [[noreturn]] void exitProcess();

    std::atomic<unsigned long long> checkTimerId{0};
    std::atomic<std::int64_t> lastUpdate;
    const Limits limits;
    std::mutex stopLock;
    std::condition_variable stopSignal;
    bool stop = false;
    const std::string name;
    const AlertSink sink;
};
