/*
 * Tests QueueProcessedManagement, which keeps numbered queues, counted from 1, each built from one
 * QueueProcess setting, and runs each queue's jobs in batches apart from the other queues. An
 * insert is taken at once while at most capacity / 3 * 2 jobs wait. Above that, each insert pauses
 * about 20 ms. Once capacity + 1 jobs wait, the job is dropped at once. Jobs for an unknown queue
 * number are discarded. For a queue with runUnderLock set, a running job also holds up producers
 * of the other queues. Destruction lets the running batch finish, drops waiting jobs, and reports
 * throwing jobs through jobErrorReport.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "tests/support/QueueProbes.h"
#include "tests/support/WaitUntil.h"
#include "util/JobErrorReport.h"
#include "util/QueueProcessedManagement.h"

using namespace std::chrono_literals;
using testsupport::Gate;
using testsupport::Recorder;
using testsupport::waitUntil;
using Clock = std::chrono::steady_clock;

namespace {

// Builds the single-queue setup most tests use; it is reached as queue number 1, and fields not
// set here keep their defaults.
std::vector<QueueProcessedManagement::QueueProcess> oneQueue(unsigned short capacity, bool runUnderLock = false)
{
    QueueProcessedManagement::QueueProcess queue;
    queue.capacity = capacity;
    queue.runUnderLock = runUnderLock;
    return {queue};
}

}

TEST(QueueProcessedManagementTest, CapacityDropAndProducerPause)
{
    struct Case {
        unsigned short capacity;
        int acceptedWithoutPause;  // inserts finding at most capacity / 3 * 2 waiting
        int acceptedWithPause;     // inserts finding more, up to capacity
    };
    // For capacity 3 the threshold is 3 / 3 * 2 = 2, so inserts finding 0, 1 or 2 waiting go
    // through and the one finding 3 pauses. For capacity 100 the threshold is 66, so 67 inserts go
    // through and 34 pause. Either way capacity + 1 jobs then wait.
    const std::vector<Case> cases = {{3, 3, 1}, {100, 67, 34}};
    for (const auto& c : cases) {
        SCOPED_TRACE("capacity " + std::to_string(c.capacity));
        Recorder recorder;
        Gate gate;
        QueueProcessedManagement manager(oneQueue(c.capacity));
        ASSERT_TRUE(manager.insertQueueProcess(gate.job(), 1));
        ASSERT_TRUE(waitUntil([&] { return gate.entered.load(); }));

        int value = 0;
        auto start = Clock::now();
        for (int k = 0; k < c.acceptedWithoutPause; ++k)
            ASSERT_TRUE(manager.insertQueueProcess(recorder.job(value++), 1));
        // Up to 67 inserts in under 20 ms shows that none of them paused.
        EXPECT_LT(Clock::now() - start, 20ms) << "paused below two thirds";

        start = Clock::now();
        for (int k = 0; k < c.acceptedWithPause; ++k)
            ASSERT_TRUE(manager.insertQueueProcess(recorder.job(value++), 1));
        // Each paused insert costs at least 20 ms, so with capacity 100 the 34 paused inserts take
        // at least 680 ms.
        EXPECT_GE(Clock::now() - start, c.acceptedWithPause * 20ms);
        EXPECT_EQ(static_cast<std::size_t>(c.capacity + 1), manager.getQueueSize(1));

        start = Clock::now();
        // With capacity + 1 already waiting, the job is dropped and false comes back at once, with
        // no pause and no change to the count.
        EXPECT_FALSE(manager.insertQueueProcess(recorder.job(-1), 1));
        EXPECT_LT(Clock::now() - start, 20ms) << "a dropped job must not pause the producer";
        EXPECT_EQ(static_cast<std::size_t>(c.capacity + 1), manager.getQueueSize(1));

        gate.open.set_value();
        // Job -1 was dropped, so exactly the values 0 to value - 1 run, in insert order.
        ASSERT_TRUE(waitUntil([&] { return static_cast<int>(recorder.get().size()) == value; }));
        std::vector<int> expected(value);
        for (int k = 0; k < value; ++k)
            expected[k] = k;
        EXPECT_EQ(expected, recorder.get());
    }
}

TEST(QueueProcessedManagementTest, UnknownQueueNumberDiscardsJob)
{
    Recorder recorder;
    QueueProcessedManagement manager(oneQueue(5));
    // With one queue configured, only number 1 exists: 0 and 2 are both unknown and their jobs are
    // discarded without being counted.
    EXPECT_FALSE(manager.insertQueueProcess(recorder.job(0), 0));
    EXPECT_FALSE(manager.insertQueueProcess(recorder.job(2), 2));
    EXPECT_EQ(0u, manager.getQueueSize(1));
    EXPECT_TRUE(manager.insertQueueProcess(recorder.job(1), 1));
    ASSERT_TRUE(waitUntil([&] { return recorder.get().size() == 1; }));
    // The extra wait would let a wrongly kept job 0 or 2 show up in the recorder.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(std::vector<int>{1}, recorder.get());
}

TEST(QueueProcessedManagementTest, JobInsertedDuringBatchRunsInNextBatchInOrder)
{
    Recorder recorder;
    QueueProcessedManagement manager(oneQueue(10));
    // Job 3 is inserted from inside a running job, after job 2 was inserted from outside. The
    // expected order 1, 2, 3 shows that it waits behind job 2. The sleep keeps the inserting job
    // running after it has inserted job 3.
    manager.insertQueueProcess(
        [&] {
            recorder.job(1)();
            manager.insertQueueProcess(recorder.job(3), 1);
            std::this_thread::sleep_for(10ms);
        },
        1);
    manager.insertQueueProcess(recorder.job(2), 1);
    ASSERT_TRUE(waitUntil([&] { return recorder.get().size() == 3; }));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), recorder.get());
}

TEST(QueueProcessedManagementTest, QueuesRunIndependentlyAndRunUnderLockHoldsProducers)
{
    // Aggregate order is capacity, then runUnderLock, then a third member left empty.
    QueueProcessedManagement::QueueProcess free{10, false, {}};
    QueueProcessedManagement::QueueProcess locked{10, true, {}};
    Recorder recorder;
    {
        // Queues 1 and 2 run freely and queue 3 runs under the lock.
        QueueProcessedManagement manager({free, free, locked});
        Gate gate;
        manager.insertQueueProcess(gate.job(), 1);
        ASSERT_TRUE(waitUntil([&] { return gate.entered.load(); }));
        manager.insertQueueProcess(recorder.job(2), 2);
        // Queue 2 finishes its job while queue 1 is still held in the gate, so the queues do not
        // share one worker.
        ASSERT_TRUE(waitUntil([&] { return recorder.get().size() == 1; })) << "queue 2 waited for queue 1";
        gate.open.set_value();

        // A job of a run-under-lock queue keeps the lock, so a producer waits for it.
        std::atomic<bool> started{false};
        manager.insertQueueProcess(
            [&] {
                started = true;
                std::this_thread::sleep_for(100ms);
            },
            3);
        ASSERT_TRUE(waitUntil([&] { return started.load(); }));
        const auto start = Clock::now();
        // The insert into queue 1 waits for queue 3's job, which holds the lock for its 100 ms
        // sleep, so it takes at least 50 ms.
        manager.insertQueueProcess(recorder.job(1), 1);
        EXPECT_GE(Clock::now() - start, 50ms);
        ASSERT_TRUE(waitUntil([&] { return recorder.get().size() == 2; }));
    }
    // Job 2 ran during the gate and job 1 only after queue 3's job released the lock.
    EXPECT_EQ((std::vector<int>{2, 1}), recorder.get());
}

TEST(QueueProcessedManagementTest, DestructorFinishesBatchAndDropsWaitingJobs)
{
    auto token = std::make_shared<int>(0);
    std::atomic<int> waitingRuns{0};
    Gate gate;
    std::thread opener;
    {
        QueueProcessedManagement manager(oneQueue(10));
        manager.insertQueueProcess(gate.job(), 1);
        ASSERT_TRUE(waitUntil([&] { return gate.entered.load(); }));
        for (int k = 0; k < 3; ++k)
            manager.insertQueueProcess([&, token] { ++waitingRuns; }, 1);
        EXPECT_EQ(4, token.use_count());
        // The batch ends only while the destructor already waits for it.
        opener = std::thread([&] {
            std::this_thread::sleep_for(50ms);
            gate.open.set_value();
        });
    }
    // opener refers to gate, so it is joined before the checks and before gate is destroyed.
    opener.join();
    EXPECT_TRUE(gate.left) << "the running batch was cut short";
    EXPECT_EQ(0, waitingRuns.load());
    EXPECT_EQ(1, token.use_count()) << "dropped jobs were not released";
}

TEST(QueueProcessedManagementTest, ThrowingJobIsReportedAndBatchGoesOn)
{
    std::vector<std::string> reports;
    std::mutex lock;
    jobErrorReport::setSink([&](const std::string& message) {
        std::lock_guard<std::mutex> guard(lock);
        reports.push_back(message);
    });
    Recorder recorder;
    {
        QueueProcessedManagement manager(oneQueue(10));
        Gate gate;
        manager.insertQueueProcess(gate.job(), 1);
        ASSERT_TRUE(waitUntil([&] { return gate.entered.load(); }));
        // The throwing job and recorder job 1 wait behind the gate together. The throwing job is
        // reported and job 1 still runs.
        manager.insertQueueProcess([] { throw std::runtime_error("post failed"); }, 1);
        manager.insertQueueProcess(recorder.job(1), 1);
        gate.open.set_value();
        ASSERT_TRUE(waitUntil([&] { return recorder.get().size() == 1; }));
    }
    // Cleared before reports goes out of scope, since the sink refers to it.
    jobErrorReport::setSink(nullptr);
    EXPECT_EQ(std::vector<std::string>{"Queued job failed: post failed"}, reports);
}
