/*
 * Tests ProcessQueue, a bounded queue whose jobs run one at a time on a worker thread in push
 * order. A push is refused once the waiting jobs fill the capacity, and every push, refused or
 * not, is slowed by a base delay plus a step per waiting job. A throwing job is reported through
 * jobErrorReport and the worker goes on. Destruction lets the running job finish and releases
 * waiting jobs without running them. Gate keeps the worker inside one job so that jobs pile up
 * behind it, Recorder collects job values in run order, and waitUntil polls for results that
 * arrive asynchronously.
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
#include "util/ProcessQueue.h"

using namespace std::chrono_literals;
using testsupport::Gate;
using testsupport::Recorder;
using testsupport::waitUntil;
using Clock = std::chrono::steady_clock;

TEST(ProcessQueueTest, RefusesJobsBeyondCapacityAndRunsTheRestInOrder)
{
    Recorder recorder;
    Gate gate;
    // Capacity 2 counts only waiting jobs. The gate job is already running when jobs 1 and 2 are
    // pushed, so both fit and job 3 is refused.
    ProcessQueue queue(2, 0, 0);
    ASSERT_TRUE(queue.push(gate.job()));
    ASSERT_TRUE(waitUntil([&] { return gate.entered.load(); }));
    EXPECT_TRUE(queue.push(recorder.job(1)));
    EXPECT_TRUE(queue.push(recorder.job(2)));
    EXPECT_FALSE(queue.push(recorder.job(3)));
    EXPECT_EQ(2, queue.getQueueSize());
    gate.open.set_value();
    ASSERT_TRUE(waitUntil([&] { return recorder.get().size() == 2; }));
    // Once the worker has drained jobs 1 and 2 there is room again, so job 4 is accepted. The
    // refused job 3 never runs.
    EXPECT_TRUE(queue.push(recorder.job(4)));
    ASSERT_TRUE(waitUntil([&] { return recorder.get().size() == 3; }));
    EXPECT_EQ((std::vector<int>{1, 2, 4}), recorder.get());
    EXPECT_EQ(0, queue.getQueueSize());
}

TEST(ProcessQueueTest, PushIsPacedByBaseDelayAndWaitingJobs)
{
    Gate gate;
    // Here the arguments act as capacity 3, a 60 ms base delay and 20 ms per waiting job. The
    // pushes find 0, 0, 1, 2 and 3 jobs waiting, so they take at least 60, 60, 80, 100 and 120 ms,
    // and the last one is refused.
    ProcessQueue queue(3, 60, 20);
    auto timedPush = [&](std::function<void()> job, bool expected) {
        const auto start = Clock::now();
        EXPECT_EQ(expected, queue.push(std::move(job)));
        return Clock::now() - start;
    };
    EXPECT_GE(timedPush(gate.job(), true), 60ms) << "empty queue";
    ASSERT_TRUE(waitUntil([&] { return gate.entered.load(); }));
    EXPECT_GE(timedPush([] {}, true), 60ms) << "a running job is not waiting";
    EXPECT_GE(timedPush([] {}, true), 80ms) << "one waiting";
    EXPECT_GE(timedPush([] {}, true), 100ms) << "two waiting";
    EXPECT_GE(timedPush([] {}, false), 120ms) << "a refused push pays the delay too";
    gate.open.set_value();
}

TEST(ProcessQueueTest, ThrowingJobIsReportedAndWorkerGoesOn)
{
    std::vector<std::string> reports;
    std::mutex lock;
    jobErrorReport::setSink([&](const std::string& message) {
        std::lock_guard<std::mutex> guard(lock);
        reports.push_back(message);
    });
    Recorder recorder;
    {
        ProcessQueue queue(10, 0, 0);
        // Both a std::exception and a thrown int are reported: the first with its what() text, the
        // other as "unknown exception".
        queue.push([] { throw std::logic_error("broken job"); });
        queue.push([] { throw 7; });
        queue.push(recorder.job(1));
        ASSERT_TRUE(waitUntil([&] { return recorder.get().size() == 1; }));
    }
    // The sink captures the local reports by reference, so it is cleared before the test ends and
    // no later report can touch the dead vector.
    jobErrorReport::setSink(nullptr);
    EXPECT_EQ((std::vector<std::string>{"Queued job failed: broken job", "Queued job failed: unknown exception"}),
              reports);
}

TEST(ProcessQueueTest, DestructorFinishesRunningJobAndDropsWaitingOnes)
{
    std::atomic<bool> runningFinished{false};
    std::atomic<bool> started{false};
    std::atomic<int> waitingRuns{0};
    // The use count of token shows how many job copies still exist. There is one here plus one per
    // waiting lambda, so 4 after three pushes and back to 1 once the dropped jobs are destroyed.
    auto token = std::make_shared<int>(0);
    {
        ProcessQueue queue(10, 0, 0);
        queue.push([&] {
            started = true;
            std::this_thread::sleep_for(100ms);
            runningFinished = true;
        });
        ASSERT_TRUE(waitUntil([&] { return started.load(); }));
        for (int k = 0; k < 3; ++k)
            queue.push([&, token] { ++waitingRuns; });
        EXPECT_EQ(4, token.use_count());
    }
    EXPECT_TRUE(runningFinished);
    EXPECT_EQ(0, waitingRuns.load());
    EXPECT_EQ(1, token.use_count()) << "dropped jobs were not released";
}

TEST(ProcessQueueTest, ManyProducersLoseNothingBelowCapacity)
{
    Recorder recorder;
    std::atomic<int> accepted{0};
    {
        // Capacity 1000 is above the 400 jobs pushed and both delays are zero, so every push must
        // be accepted even while four threads push at once.
        ProcessQueue queue(1000, 0, 0);
        std::vector<std::thread> producers;
        for (int p = 0; p < 4; ++p)
            producers.emplace_back([&, p] {
                for (int k = 0; k < 100; ++k)
                    accepted += queue.push(recorder.job(p * 1000 + k)) ? 1 : 0;
            });
        for (auto& producer : producers)
            producer.join();
        ASSERT_TRUE(waitUntil([&] { return recorder.get().size() == 400; }));
    }
    EXPECT_EQ(400, accepted.load());
    // Each producer's jobs run in the order it pushed them.
    std::vector<int> last(4, -1);
    // Each value holds the producer as value / 1000 and its sequence as value % 1000. For example,
    // 2017 is job 17 of producer 2.
    for (int value : recorder.get()) {
        EXPECT_GT(value % 1000, last[value / 1000]);
        last[value / 1000] = value % 1000;
    }
}
