/*
 * Implements the numbered queues. Each worker waits on the shared condition variable for its own
 * queue, swaps the whole vector out as a batch and runs it with or without the lock. It then
 * pauses briefly when nothing new came.
 */
#include "util/QueueProcessedManagement.h"

#include <chrono>

#include "util/JobErrorReport.h"

namespace {

constexpr auto producerPause = std::chrono::milliseconds(20);
constexpr auto batchPause = std::chrono::milliseconds(10);

void runBatch(std::vector<std::function<void()>>& batch)
{
    for (auto& job : batch)
        jobErrorReport::runGuarded("Queued job", job);
}

}

QueueProcessedManagement::QueueProcessedManagement(std::vector<QueueProcess> queueList)
    : queues(std::move(queueList))
{
    workers.reserve(queues.size());
    // Worker k serves queue k, counted from 1, to match the index callers pass.
    for (std::size_t k = 1; k <= queues.size(); ++k)
        workers.emplace_back(&QueueProcessedManagement::execQueueProcess, this, static_cast<unsigned short>(k),
                             queues[k - 1].runUnderLock);
}

QueueProcessedManagement::~QueueProcessedManagement()
{
    // The waiting jobs are destroyed only after the joins, outside the lock.
    std::vector<std::vector<std::function<void()>>> dropped;
    {
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
        for (auto& queue : queues)
            dropped.push_back(std::move(queue.jobs));
    }
    wakeUp.notify_all();
    for (auto& worker : workers)
        worker.join();
}

bool QueueProcessedManagement::insertQueueProcess(std::function<void()> job, unsigned short index)
{
    if (index == 0 || index > queues.size())
        return false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stop)
            return false;
        QueueProcess& queue = queues[index - 1];
        const std::size_t waiting = queue.jobs.size();
        // waiting counts the jobs before this one. With capacity 6, the job arriving while 6 wait
        // is accepted and the one arriving while 7 wait is refused.
        if (waiting > queue.capacity)
            return false;
        queue.jobs.push_back(std::move(job));
        // The division rounds down first: capacity 10 gives 6, so the pause starts when 7 jobs
        // already wait.
        if (waiting > static_cast<std::size_t>(queue.capacity / 3 * 2))
            std::this_thread::sleep_for(producerPause);
    }
    // notify_all is needed because all workers share one condition variable; each checks only its
    // own queue.
    wakeUp.notify_all();
    return true;
}

std::size_t QueueProcessedManagement::getQueueSize(unsigned short index)
{
    if (index == 0 || index > queues.size())
        return 0;
    std::lock_guard<std::mutex> guard(lock);
    return queues[index - 1].jobs.size();
}

void QueueProcessedManagement::execQueueProcess(unsigned short index, bool runUnderLock)
{
    if (index == 0 || index > queues.size())
        return;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wakeUp.wait(guard, [&] { return stop || !queues[index - 1].jobs.empty(); });
        if (stop)
            return;
        std::vector<std::function<void()>> batch;
        // The swap leaves the queue empty, so producers can fill it while the batch runs.
        batch.swap(queues[index - 1].jobs);
        if (runUnderLock) {
            runBatch(batch);
        } else {
            guard.unlock();
            runBatch(batch);
            // The batch's jobs are destroyed before the lock is taken again.
            batch.clear();
            guard.lock();
        }
        // The timed wait releases the lock and ends early only on stop. Jobs arriving meanwhile
        // wait for the next batch.
        if (queues[index - 1].jobs.empty())
            wakeUp.wait_for(guard, batchPause, [this] { return stop; });
    }
}
