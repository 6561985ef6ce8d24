#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Numbered bounded job queues (numbers start at 1), one worker thread each,
// one lock for all of them. A producer that finds more than two thirds of a
// queue's capacity waiting is held 20 ms while it keeps the lock, which also
// holds every other producer and worker of the object; a job is refused when
// more than capacity jobs wait (so at most capacity + 1 wait).
//
// A worker takes every waiting job of its queue at once and runs them in
// order, under the lock when the queue's runUnderLock is set (such a job must
// not insert into the same object), otherwise after releasing it. When no job
// arrived while a batch ran, the worker pauses 10 ms before the next batch,
// so a steady trickle is handled in batches. A job that throws is caught and
// reported (util/JobErrorReport.h).
//
// The destructor drops the waiting jobs, lets each worker finish the batch it
// runs and joins the workers.
class QueueProcessedManagement {
public:
    struct QueueProcess {
        unsigned short capacity = 0;
        bool runUnderLock = false;
        std::vector<std::function<void()>> jobs;
    };

    explicit QueueProcessedManagement(std::vector<QueueProcess> queues);
    ~QueueProcessedManagement();
    QueueProcessedManagement(const QueueProcessedManagement&) = delete;
    QueueProcessedManagement& operator=(const QueueProcessedManagement&) = delete;

    // Queues the job on queue number index (1-based). Returns false when the
    // job was discarded: an index of 0 or beyond the last queue, a full queue,
    // or an object being destroyed.
    bool insertQueueProcess(std::function<void()> job, unsigned short index);

    // The number of jobs waiting in queue index (0 for an unknown index).
    std::size_t getQueueSize(unsigned short index);

private:
    void execQueueProcess(unsigned short index, bool runUnderLock);

    bool stop = false;
    std::vector<QueueProcess> queues;
    std::mutex lock;
    std::condition_variable wakeUp;
    std::vector<std::thread> workers;
};
