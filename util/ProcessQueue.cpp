/*
 * Implements the paced queue. push sleeps outside the lock, then appends under it and wakes the
 * worker. The worker thread loops on pop, which blocks on the condition variable, and runs each
 * job through the error guard.
 */
#include "util/ProcessQueue.h"

#include <chrono>

#include "util/JobErrorReport.h"

ProcessQueue::ProcessQueue(unsigned short maxSize, unsigned short baseDelayMs, unsigned short perItemDelayMs)
    : maxSize(maxSize), baseDelayMs(baseDelayMs), perItemDelayMs(perItemDelayMs)
{
    worker = std::thread(&ProcessQueue::process, this);
}

ProcessQueue::~ProcessQueue()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
        // The waiting jobs are moved out under the lock and destroyed only after the join, so
        // their destructors run without the lock held.
        dropped.swap(jobs);
    }
    jobArrived.notify_all();
    if (worker.joinable())
        worker.join();
}

bool ProcessQueue::push(std::function<void()> job)
{
    std::size_t waiting = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        waiting = jobs.size();
    }
    // Example: base 10 ms, per item 5 ms and 4 waiting give 30 ms.
    const auto delayMs = static_cast<long long>(baseDelayMs) + static_cast<long long>(perItemDelayMs) * waiting;
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));

    {
        std::lock_guard<std::mutex> guard(lock);
        // The size is checked again because jobs may have arrived during the sleep.
        if (stop || jobs.size() >= maxSize)
            return false;
        jobs.push_back(std::move(job));
    }
    jobArrived.notify_one();
    return true;
}

int ProcessQueue::getQueueSize()
{
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(jobs.size());
}

bool ProcessQueue::pop(std::function<void()>& job)
{
    std::unique_lock<std::mutex> guard(lock);
    jobArrived.wait(guard, [this] { return stop || !jobs.empty(); });
    if (stop)
        return false;
    job = std::move(jobs.front());
    jobs.pop_front();
    return true;
}

void ProcessQueue::process()
{
    std::function<void()> job;
    while (pop(job)) {
        jobErrorReport::runGuarded("Queued job", job);
        // The finished job is released before waiting, so what it captured is destroyed at once
        // rather than kept until the next job.
        job = nullptr;
    }
}
