#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A bounded job queue with one worker thread. Every push first makes the
// producer wait baseDelayMs + perItemDelayMs x (jobs waiting) milliseconds,
// outside the lock, which paces a producer that outruns the worker; the push
// is then refused when maxSize jobs already wait. Jobs run one at a time, in
// the order accepted, without the lock held. A job that throws is caught and
// reported (util/JobErrorReport.h).
//
// The destructor lets the running job finish, drops the waiting ones and
// joins the worker; it must not run inside one of the queue's own jobs.
class ProcessQueue {
public:
    ProcessQueue(unsigned short maxSize, unsigned short baseDelayMs, unsigned short perItemDelayMs);
    ~ProcessQueue();
    ProcessQueue(const ProcessQueue&) = delete;
    ProcessQueue& operator=(const ProcessQueue&) = delete;

    // True when the job was queued, false when it was refused. The pacing
    // delay is paid in both cases.
    bool push(std::function<void()> job);

    // The number of jobs waiting (not counting a job that runs).
    int getQueueSize();

private:
    void process();
    bool pop(std::function<void()>& job);

    bool stop = false;
    std::mutex lock;
    std::condition_variable jobArrived;
    const unsigned short maxSize;
    const unsigned short baseDelayMs;
    const unsigned short perItemDelayMs;
    std::deque<std::function<void()>> jobs;
    std::thread worker;
};
