#pragma once

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

#include "util/LocalClock.h"

namespace testsupport {

// A local clock in a zone with a fixed offset from UTC whose time is set by
// the test, in local wall-clock terms ("2024-03-05 09:00:00").
class FixedLocalClock {
public:
    explicit FixedLocalClock(long utcOffsetSeconds = 0) : offset(utcOffsetSeconds) {}

    void set(const std::string& localDateTime) { *now = instant(localDateTime); }

    // The instant at which the zone's wall clock shows that text.
    std::time_t instant(const std::string& localDateTime) const
    {
        std::tm local{};
        if (strptime(localDateTime.c_str(), "%Y-%m-%d %H:%M:%S", &local) == nullptr)
            throw std::invalid_argument("not a local date-time: " + localDateTime);
        return timegm(&local) - offset;
    }

    // A LocalClock reading this clock (later set() calls are seen).
    LocalClock clock() const
    {
        auto shared = now;
        return LocalClock([shared] { return *shared; }, offset);
    }

private:
    long offset;
    std::shared_ptr<std::time_t> now = std::make_shared<std::time_t>(0);
};

}
