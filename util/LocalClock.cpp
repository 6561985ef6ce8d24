/*
 * Converts between time_t and broken-down local time: a fixed offset shifts the value and uses the
 * UTC routines, otherwise the process's zone routines apply.
 */
#include "util/LocalClock.h"

LocalClock::LocalClock(Now now, std::optional<long> utcOffsetSeconds)
    : clock(std::move(now)), utcOffset(utcOffsetSeconds)
{
}

std::time_t LocalClock::now() const
{
    return clock ? clock() : std::time(nullptr);
}

std::tm LocalClock::toLocal(std::time_t time) const
{
    std::tm result{};
    if (utcOffset) {
        const std::time_t shifted = time + *utcOffset;
        gmtime_r(&shifted, &result);
        // A fixed-offset zone has no daylight saving time.
        result.tm_isdst = 0;
    } else {
        localtime_r(&time, &result);
    }
    return result;
}

std::time_t LocalClock::fromLocal(std::tm local) const
{
    if (utcOffset) {
        local.tm_isdst = 0;
        return timegm(&local) - *utcOffset;
    }
    return std::mktime(&local);
}
