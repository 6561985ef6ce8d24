/*
 * A worker thread started by the constructor sleeps on wakeUp under lock until the earliest
 * deadline in queue, then runs that handler with the lock released. active owns each Instance by
 * id, and queue holds pointers into those elements, ordered by deadline; the pointers stay valid
 * because unordered_map elements do not move when the map rehashes. An instance goes from waiting
 * to running, then either back to waiting or out of the map. stop sets done, wakes the worker and
 * joins it.
 */
#include "util/Timer.h"

#include <limits>

#include "util/JobErrorReport.h"

namespace {

// Longest delay or period honoured; keeps deadlines far from clock overflow.
constexpr long long maxMs = 100LL * 365 * 24 * 3600 * 1000;

// Reads the value as signed, so any value from 2^63 up becomes negative and gives 0; values above
// maxMs (100 years in milliseconds) are capped at maxMs.
std::chrono::milliseconds clampMs(unsigned long long ms)
{
    const auto value = static_cast<long long>(ms);
    if (value <= 0)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(std::min(value, maxMs));
}

}

Timer::Timer()
{
    worker = std::thread(&Timer::threadStart, this);
}

Timer::~Timer()
{
    stop();
}

void Timer::stop()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    wakeUp.notify_all();
    // joinLock makes concurrent stop calls wait for one another, so only one joins; the later
    // callers find the worker no longer joinable.
    std::lock_guard<std::mutex> guard(joinLock);
    if (worker.joinable())
        worker.join();
}

unsigned long long Timer::create(unsigned long long msFromNow, unsigned long long msPeriod,
                                 std::function<void()>&& handler)
{
    Instance instance;
    instance.next = Clock::now() + clampMs(msFromNow);
    instance.period = clampMs(msPeriod);
    instance.handler = std::move(handler);

    unsigned long long id = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        id = nextId++;
        instance.id = id;
        auto [it, inserted] = active.emplace(id, std::move(instance));
        // The pointer is to the element inside active, which is why destroy and the worker must
        // remove it from queue before erasing the map entry.
        queue.insert(&it->second);
    }
    wakeUp.notify_all();
    return id;
}

void Timer::removeFromQueue(const Instance* instance)
{
    // The comparator looks only at deadlines, so equal_range returns every instance with the same
    // deadline and the exact pointer has to be searched for among them.
    auto [first, last] = queue.equal_range(instance);
    for (auto it = first; it != last; ++it) {
        if (*it == instance) {
            queue.erase(it);
            return;
        }
    }
}

bool Timer::destroy(unsigned long long id)
{
    std::function<void()> released;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = active.find(id);
        if (it == active.end())
            return false;
        Instance& instance = it->second;
        // A running or already cancelled instance is only marked; the worker erases it once its
        // call returns, and destroy still reports true.
        if (instance.state == State::waiting) {
            removeFromQueue(&instance);
            released = std::move(instance.handler);
            active.erase(it);
        } else {
            instance.state = State::cancelled;
        }
    }
    wakeUp.notify_all();
    // The handler's captures are released outside the lock, so their
    // destructors may use this Timer.
    released = nullptr;
    return true;
}

bool Timer::exists(unsigned long long id)
{
    std::lock_guard<std::mutex> guard(lock);
    return active.count(id) != 0;
}

void Timer::threadStart()
{
    std::unique_lock<std::mutex> guard(lock);
    while (!done) {
        if (queue.empty()) {
            wakeUp.wait(guard);
            continue;
        }
        const Instance* first = *queue.begin();
        // A copy: the instance may be destroyed while the worker waits.
        const Clock::time_point deadline = first->next;
        if (Clock::now() < deadline) {
            wakeUp.wait_until(guard, deadline);
            continue;
        }
        // The instance leaves the queue before its call, so a destroy made during the call takes
        // the marking branch.
        queue.erase(queue.begin());
        Instance& instance = active.at(first->id);
        instance.state = State::running;

        // The lock is released during the call so that a handler can call create, destroy or
        // exists without deadlocking.
        guard.unlock();
        jobErrorReport::runGuarded("Timer callback", instance.handler);
        guard.lock();

        if (done)
            return;

        std::function<void()> released;
        if (instance.state == State::cancelled || instance.period.count() == 0) {
            released = std::move(instance.handler);
            active.erase(instance.id);
        } else {
            instance.state = State::waiting;
            // Adds the period to the previous deadline, not to now. With period 100, deadline 1000
            // and a run that ends at 1250, the next deadline is 1100 and already past, so the
            // handler runs again at once, then for 1200, then waits until 1300.
            instance.next += instance.period;
            queue.insert(&instance);
        }
        if (released) {
            guard.unlock();
            released = nullptr;
            guard.lock();
        }
    }
}
