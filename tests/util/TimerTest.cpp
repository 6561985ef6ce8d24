/*
 * Tests Timer, which runs callbacks on a worker thread. create(delay ms, period ms, callback)
 * returns ids counting up from 1, and period 0 means a single run, after which the timer no longer
 * exists. Periodic timers keep a fixed rate, overdue runs follow at once instead of being skipped,
 * and callbacks go in deadline order. destroy works from inside a callback and stops the
 * rescheduling. The destructor waits for a running callback and drops waiting ones, and stop lets
 * a derived class halt the worker earlier. A throwing callback is reported through jobErrorReport
 * and later callbacks still run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "tests/support/WaitUntil.h"
#include "util/JobErrorReport.h"
#include "util/Timer.h"

using namespace std::chrono_literals;
using testsupport::waitUntil;
using Clock = std::chrono::steady_clock;

namespace {

// Thread-safe record of what the callbacks did, in order.
class Trace {
public:
    void add(int value)
    {
        // Value and time are stored under one lock, so the two vectors always have the same length
        // and index together.
        std::lock_guard<std::mutex> guard(lock);
        values.push_back(value);
        times.push_back(Clock::now());
    }
    std::vector<int> get()
    {
        std::lock_guard<std::mutex> guard(lock);
        return values;
    }
    std::vector<Clock::time_point> getTimes()
    {
        std::lock_guard<std::mutex> guard(lock);
        return times;
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> guard(lock);
        return values.size();
    }

private:
    std::mutex lock;
    std::vector<int> values;
    std::vector<Clock::time_point> times;
};

}

TEST(TimerTest, OneShotRunsOnceAndIsThenGone)
{
    Timer timer;
    Trace trace;
    // Delay 0 and period 0 give one immediate run, and this first timer gets id 1.
    const auto id = timer.create(0, 0, [&] { trace.add(1); });
    EXPECT_EQ(1u, id);
    ASSERT_TRUE(waitUntil([&] { return !timer.exists(id); }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(std::vector<int>{1}, trace.get());
    EXPECT_FALSE(timer.destroy(id)) << "a finished timer is unknown";
    EXPECT_FALSE(timer.destroy(12345));
    // The finished timer had id 1, so the next is 2; ids are not reused. The 10 s delay keeps this
    // timer from running during the test.
    EXPECT_EQ(2u, timer.create(10000, 0, [] {})) << "ids count up";
}

TEST(TimerTest, PeriodicRunsAtFixedRateUntilDestroyed)
{
    Timer timer;
    Trace trace;
    const auto start = Clock::now();
    // Deadlines are 40, 60, 80 ms and so on after start, so run k may not come before 40 + 20k ms.
    const auto id = timer.create(40, 20, [&] { trace.add(0); });
    ASSERT_TRUE(waitUntil([&] { return trace.size() >= 4; }));
    EXPECT_TRUE(timer.destroy(id));
    const auto runs = trace.size();
    // An 80 ms wait spans four periods, and any call after destroy would show up in the count.
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(runs, trace.size()) << "no call after destroy";
    EXPECT_FALSE(timer.exists(id));

    const auto times = trace.getTimes();
    for (std::size_t k = 0; k < times.size(); ++k)
        EXPECT_GE(times[k] - start, 40ms + k * 20ms) << "run " << k << " came before its deadline";
}

TEST(TimerTest, LateRunsAreCaughtUpNotSkipped)
{
    // Deadlines 0, 50, 100, 150, 200 ... The first call lasts 220 ms, so the
    // runs for 50 to 200 are already due when it returns and follow at once.
    Timer timer;
    Trace trace;
    std::atomic<bool> first{true};
    Clock::time_point firstReturned;
    const auto id = timer.create(0, 50, [&] {
        trace.add(0);
        if (first.exchange(false)) {
            std::this_thread::sleep_for(220ms);
            firstReturned = Clock::now();
        }
    });
    ASSERT_TRUE(waitUntil([&] { return trace.size() >= 5; }));
    timer.destroy(id);
    const auto times = trace.getTimes();
    // times[1] is the run due at 50 ms. It must follow the long first run within 50 ms instead of
    // waiting a full period.
    EXPECT_LT(times[1] - firstReturned, 50ms) << "the overdue run waited a whole period";
    EXPECT_LT(times[4] - firstReturned, 50ms) << "overdue runs were skipped or delayed";
}

TEST(TimerTest, CallbacksRunInDeadlineOrder)
{
    Timer timer;
    Trace trace;
    timer.create(10, 0, [&] { trace.add(10); });
    timer.create(5, 0, [&] { trace.add(5); });
    ASSERT_TRUE(waitUntil([&] { return trace.size() == 2; }));
    EXPECT_EQ((std::vector<int>{5, 10}), trace.get());

    // Overdue callbacks held back by a long one still go by deadline.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> blocking{false};
    // This callback holds the worker, so the three timers created next all become overdue behind
    // it.
    timer.create(0, 0, [&, released] {
        blocking = true;
        released.wait();
    });
    ASSERT_TRUE(waitUntil([&] { return blocking.load(); }));
    timer.create(30, 0, [&] { trace.add(30); });
    timer.create(10, 0, [&] { trace.add(11); });
    timer.create(20, 0, [&] { trace.add(20); });
    // After 50 ms all three deadlines, 10, 20 and 30 ms, have passed. They must still run as 11,
    // 20, 30, not in creation order.
    std::this_thread::sleep_for(50ms);
    release.set_value();
    ASSERT_TRUE(waitUntil([&] { return trace.size() == 5; }));
    EXPECT_EQ((std::vector<int>{5, 10, 11, 20, 30}), trace.get());
}

TEST(TimerTest, DestroyFromOwnCallback)
{
    Timer timer;
    std::atomic<int> calls{0};
    std::atomic<bool> destroyResult{false};
    std::atomic<bool> existsDuring{false};
    std::atomic<bool> secondDestroy{false};
    std::atomic<bool> finished{false};
    unsigned long long id = 0;
    std::promise<unsigned long long> idKnown;
    auto idFuture = idKnown.get_future().share();
    // Delay 0 may fire the callback before create returns, so the callback gets its own id through
    // a shared future.
    id = timer.create(0, 10, [&, idFuture] {
        const auto self = idFuture.get();
        ++calls;
        // Destroy from inside the callback succeeds. The timer still exists until the callback
        // returns, so exists is true and a second destroy also returns true.
        destroyResult = timer.destroy(self);
        existsDuring = timer.exists(self);
        secondDestroy = timer.destroy(self);
        std::this_thread::sleep_for(20ms);
        finished = true;
    });
    idKnown.set_value(id);
    ASSERT_TRUE(waitUntil([&] { return finished.load(); }));
    ASSERT_TRUE(waitUntil([&] { return !timer.exists(id); }));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(destroyResult);
    EXPECT_TRUE(existsDuring) << "a cancelled timer exists until its callback returns";
    EXPECT_TRUE(secondDestroy);
    EXPECT_EQ(1, calls.load()) << "a periodic timer destroyed in its callback is not rescheduled";
}

TEST(TimerTest, DestroyRemovesOnlyThatWaitingTimer)
{
    Timer timer;
    Trace trace;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> blocking{false};
    // This callback blocks the worker while four timers queue up behind it. Destroying the timers
    // for 1 and 2 removes only those, so 0 and 3 run.
    timer.create(0, 0, [&, released] {
        blocking = true;
        released.wait();
    });
    ASSERT_TRUE(waitUntil([&] { return blocking.load(); }));
    std::vector<unsigned long long> ids;
    for (int k = 0; k < 4; ++k)
        ids.push_back(timer.create(0, 0, [&trace, k] { trace.add(k); }));
    EXPECT_TRUE(timer.destroy(ids[1]));
    EXPECT_TRUE(timer.destroy(ids[2]));
    release.set_value();
    ASSERT_TRUE(waitUntil([&] { return trace.size() == 2; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ((std::vector<int>{0, 3}), trace.get());
}

TEST(TimerTest, DestructorWaitsForRunningCallbackAndDropsWaitingOnes)
{
    std::atomic<bool> started{false};
    std::atomic<bool> completed{false};
    std::atomic<bool> laterCalled{false};
    {
        Timer timer;
        timer.create(0, 0, [&] {
            started = true;
            std::this_thread::sleep_for(100ms);
            completed = true;
        });
        // This timer comes due during the 100 ms running callback, yet the destructor drops it
        // instead of running it.
        timer.create(50, 0, [&] { laterCalled = true; });
        ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    }
    EXPECT_TRUE(completed) << "the destructor returned before the running callback";
    std::this_thread::sleep_for(80ms);
    EXPECT_FALSE(laterCalled);
}

TEST(TimerTest, StopEndsWorkerEarlyForDerivedClasses)
{
    // A class built on Timer stops it first, so callbacks never see its
    // members half destroyed.
    struct Scheduler : Timer {
        std::vector<int> seen{1, 2, 3};
        std::atomic<int> calls{0};
        // With a 1 ms period each call adds 3, the size of seen, so a total of at least 9 means
        // three or more runs.
        Scheduler() { create(0, 1, [this] { calls += static_cast<int>(seen.size()); }); }
        ~Scheduler() { stop(); }
    };
    auto scheduler = std::make_unique<Scheduler>();
    ASSERT_TRUE(waitUntil([&] { return scheduler->calls.load() >= 9; }));
    // stop runs again in ~Scheduler when the pointer is reset.
    scheduler->stop();
    const int calls = scheduler->calls.load();
    // A timer created after stop is accepted but never runs.
    scheduler->create(0, 0, [&] { scheduler->calls += 100; });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls, scheduler->calls.load()) << "a stopped timer ran a callback";
    scheduler.reset();
}

TEST(TimerTest, ThrowingCallbackIsReportedAndTimerGoesOn)
{
    std::mutex lock;
    std::vector<std::string> reports;
    jobErrorReport::setSink([&](const std::string& message) {
        std::lock_guard<std::mutex> guard(lock);
        reports.push_back(message);
    });
    {
        Timer timer;
        Trace trace;
        // The first callback throws. The one due at 5 ms still runs, and exactly one report is
        // made.
        timer.create(0, 0, [] { throw std::runtime_error("bad callback"); });
        timer.create(5, 0, [&] { trace.add(1); });
        ASSERT_TRUE(waitUntil([&] { return trace.size() == 1; }));
    }
    jobErrorReport::setSink(nullptr);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ("Timer callback failed: bad callback", reports[0]);
}

TEST(TimerTest, NegativeDelayAndPeriodMeanNowAndOnce)
{
    Timer timer;
    Trace trace;
    // The casts wrap -5000 and -1 to values near the top of the unsigned range. They must still
    // act as no delay and a single run, so the callback runs exactly once.
    const auto id = timer.create(static_cast<unsigned long long>(-5000), static_cast<unsigned long long>(-1),
                                 [&] { trace.add(1); });
    ASSERT_TRUE(waitUntil([&] { return !timer.exists(id); }, 30s));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(1u, trace.size());
}
