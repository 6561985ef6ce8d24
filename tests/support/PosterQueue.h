#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "net/RabbitMq.h"
#include "tests/support/WaitUntil.h"

namespace testsupport {

// Waits until every job queued so far on the poster's queue 1 (its posts and
// the person history's commits) has run; false when that takes over 10 s.
inline bool drainPoster(RabbitMq& poster)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    if (!poster.getQueue().insertQueueProcess([done] { *done = true; }, 1))
        return false;
    return waitUntil([&] { return done->load(); }, std::chrono::seconds(10));
}

}
