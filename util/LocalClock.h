#pragma once

#include <ctime>
#include <functional>
#include <optional>

// The wall clock and the time zone in which the device's schedules are
// written. The system form reads the system clock and the process's local
// time zone; tests replace either part: a fixed or stepping clock, and a
// zone with a fixed offset from UTC, so that schedule checks give the same
// answer on any host.
class LocalClock {
public:
    using Now = std::function<std::time_t()>;

    // The system clock in the process's time zone.
    LocalClock() = default;
    // now: the clock (null for the system clock); utcOffsetSeconds: the
    // zone's fixed offset east of UTC, or nullopt for the process's zone.
    LocalClock(Now now, std::optional<long> utcOffsetSeconds);

    std::time_t now() const;
    // A time broken down in the zone.
    std::tm toLocal(std::time_t time) const;
    // The time of a broken-down local time, normalised as mktime does
    // (fields out of their range carry over; tm_isdst is honoured by the
    // process's zone and ignored by a fixed offset).
    std::time_t fromLocal(std::tm local) const;

private:
    Now clock;
    std::optional<long> utcOffset;
};
