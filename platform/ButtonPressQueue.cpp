/*
 * A lock-free press counter: post stamps the time and raises the count, capped at limit, by
 * compare-and-swap; take reads and zeroes it at once.
 */
#include "platform/ButtonPressQueue.h"

void ButtonPressQueue::post()
{
    last.store(std::chrono::steady_clock::now());
    int current = presses.load();
    while (current < limit && !presses.compare_exchange_weak(current, current + 1)) {
    }
}

int ButtonPressQueue::take()
{
    return presses.exchange(0);
}

std::function<void()> ButtonPressQueue::poster()
{
    return [this] { post(); };
}
