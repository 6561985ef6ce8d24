/*
 * Tests SignalThread, which passes SIGINT and SIGTERM to a stop handler and SIGRTMIN to a reset
 * handler on its own thread. It also tests CameraResetTimer, which raises SIGRTMIN once per
 * period. The signals are blocked process-wide by a global environment before any test runs.
 * Signals still pending are drained before and after each case. Recorder counts handler calls in
 * atomics that the test polls, and /proc/self/timers shows whether a reset timer exists.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/CameraResetTimer.h"
#include "app/SignalThread.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;

namespace {

// The signals wait for the signal thread in every test, as in the program:
// blocked before any thread of the process starts.
class BlockedSignals : public ::testing::Environment {
public:
    void SetUp() override { SignalThread::blockSignals(); }
};
// GoogleTest takes ownership of the environment and runs its SetUp before any test case.
const auto* const blocked = ::testing::AddGlobalTestEnvironment(new BlockedSignals);

// Drops signals a previous case left pending.
void drainPending()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGRTMIN);
    // With a zero timeout, sigtimedwait fails at once when nothing is pending, which ends the
    // loop.
    const timespec none{0, 0};
    // Each call takes one pending signal, so every queued SIGRTMIN needs its own pass.
    while (sigtimedwait(&set, nullptr, &none) > 0) {
    }
}

// Atomics, because the handlers run on the signal thread while the test reads the counts.
struct Recorder {
    std::atomic<int> stops{0};
    std::atomic<int> stopSignal{0};
    std::atomic<int> resets{0};

    SignalThread::Handlers handlers()
    {
        return {[this](int signal) {
                    stopSignal = signal;
                    ++stops;
                },
                [this] { ++resets; }};
    }
};

// Lines of /proc/self/timers naming SIGRTMIN as their signal.
int resetTimersListed()
{
    std::ifstream file("/proc/self/timers");
    std::string line;
    int count = 0;
    // Matches lines starting with "signal: N/"; rfind with position 0 is a starts-with test.
    const std::string wanted = "signal: " + std::to_string(SIGRTMIN) + "/";
    while (std::getline(file, line))
        if (line.rfind(wanted, 0) == 0)
            ++count;
    return count;
}

class SignalThreadTest : public ::testing::Test {
protected:
    void SetUp() override { drainPending(); }
    void TearDown() override { drainPending(); }
};

}

TEST_F(SignalThreadTest, AStopSignalIsHandledOnceAndEndsTheHandling)
{
    for (const int stopSignal : {SIGTERM, SIGINT}) {
        Recorder recorder;
        SignalThread thread(recorder.handlers());
        // A reset is sent first to confirm the thread is taking signals before the stop.
        kill(getpid(), SIGRTMIN);
        ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.resets == 1; }));
        kill(getpid(), stopSignal);
        ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.stops == 1; }));
        EXPECT_EQ(stopSignal, recorder.stopSignal.load());

        // After a stop nothing more is taken.
        kill(getpid(), SIGRTMIN);
        // These stay pending, because the signals are blocked and the thread no longer takes them.
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(1, recorder.resets.load());
        EXPECT_EQ(1, recorder.stops.load());
        thread.stop();
        // Clears them so the next loop's new thread does not receive them.
        drainPending();
    }
}

TEST_F(SignalThreadTest, EveryQueuedResetSignalIsHandledUntilStopped)
{
    Recorder recorder;
    SignalThread thread(recorder.handlers());
    // Realtime signals queue one per send, so three sigqueue calls should yield three resets.
    for (int i = 0; i < 3; ++i) {
        // The value a sender attaches is never used.
        sigval value{};
        value.sival_ptr = reinterpret_cast<void*>(0x1);
        ASSERT_EQ(0, sigqueue(getpid(), SIGRTMIN, value));
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return recorder.resets == 3; }));

    thread.stop();
    kill(getpid(), SIGRTMIN);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(3, recorder.resets.load());
    EXPECT_EQ(0, recorder.stops.load());
}

TEST_F(SignalThreadTest, ResetTimerRaisesTheResetSignalEveryPeriod)
{
    Recorder recorder;
    SignalThread thread(recorder.handlers());
    {
        CameraResetTimer timer;
        EXPECT_FALSE(timer.isArmed());
        EXPECT_EQ(0, resetTimersListed());
        const auto armed = std::chrono::steady_clock::now();
        ASSERT_TRUE(timer.arm(1s, nullptr));
        EXPECT_EQ(1, resetTimersListed());
        EXPECT_EQ(std::chrono::nanoseconds(1s), timer.getInterval());
        // The first signal comes one period after arming, so two resets need about two seconds;
        // 1900 ms leaves some slack.
        ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.resets >= 2; }, 5s));
        // First one period after arming, then every period.
        EXPECT_GE(std::chrono::steady_clock::now() - armed, 1900ms);
        EXPECT_EQ(0, recorder.stops.load());

        ASSERT_TRUE(timer.arm(std::chrono::minutes(7), nullptr));
        EXPECT_EQ(1, resetTimersListed()) << "arming again replaces the timer";
        // Seven minutes is 420 s; just after re-arming, between 419 s and 420 s remain.
        EXPECT_EQ(std::chrono::nanoseconds(420s), timer.getInterval());
        EXPECT_GT(timer.getRemaining(), std::chrono::nanoseconds(419s));
        EXPECT_LE(timer.getRemaining(), std::chrono::nanoseconds(420s));
    }
    EXPECT_EQ(0, resetTimersListed()) << "the timer goes with its object";
}
