#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>

namespace tckPpl {

class TrackerEnvironmentInterface;

// The process-wide state of the staff-exclusion button, shared by every
// tracker. The button sources (the bus consumer thread, the board's interrupt
// thread) only call press(); the analysis worker takes the press over on its
// next frame. All fields are atomic, so any thread may touch them.
class StaffExclusionButton {
public:
    // The button callback of both sources: prints a line and sets the flag.
    static void press();
    // True once per press: clears the flag.
    static bool takePress();

    static std::atomic<int> exclusionsLeft;
    static std::atomic<std::time_t> lastPressTime;
    static std::atomic<std::chrono::steady_clock::time_point> lastPressClock;

    // Starts the button sources the first time a tracker is built in the process.
    static void activateOnce(TrackerEnvironmentInterface& environment);

    // Back to program start (tests).
    static void resetForTesting();

private:
    static std::atomic<bool> pressed;
    static std::atomic<int> activationGeneration;
};

}
