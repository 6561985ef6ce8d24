#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>

namespace tckPpl {

class StaffButtonSourcesInterface;
class TrackerEnvironmentInterface;

// The process-wide state of the staff-exclusion button, shared by every
// tracker. The button sources (the bus consumer thread, the board's interrupt
// thread, or the program) only call press(), which queues the press; the
// analysis worker takes the queued presses on its next frame, one takePress
// per press. No other thread ever touches a tracker's people. All fields are
// atomic, so any thread may touch them.
class StaffExclusionButton {
public:
    // Presses waiting beyond this many are dropped (a stuck button or a
    // flood of bus messages cannot pile up exclusions).
    static constexpr int maximumPendingPresses = 16;

    // The button callback of every source: prints a line and queues a press.
    static void press();
    // True once per queued press, which it removes.
    static bool takePress();
    static int pendingPresses() { return pending.load(); }
    // Forgets the presses not yet taken and the exclusions not yet handed
    // out. A press is for the moment it was made: a tracker being built (a
    // start, a mode switch) drops what waited while no tracker took presses.
    static void dropPending();

    static std::atomic<int> exclusionsLeft;
    static std::atomic<std::time_t> lastPressTime;
    static std::atomic<std::chrono::steady_clock::time_point> lastPressClock;

    // Starts the button sources the first time a tracker is built in the process.
    static void activateOnce(TrackerEnvironmentInterface& environment);

    // The program's button sources, borrowed until replaced by null; the
    // program sets them before the first tracker and clears them before they go.
    static void setSources(StaffButtonSourcesInterface* sources);
    // Starts the program's sources, if any were set; later calls do nothing
    // until the sources are replaced.
    static void startSources();

    // Back to program start (tests).
    static void resetForTesting();

private:
    static std::atomic<int> pending;
    static std::atomic<int> activationGeneration;
};

}
