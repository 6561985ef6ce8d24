#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

// The time between the pictures of two analysed frames, in seconds. Cameras
// stamp every buffer with its capture time (microseconds); the difference of
// two stamps is how long the people moved between the pictures, however late
// a busy host ran the callbacks or however long buffers waited behind a slow
// frame. Where either frame carries no stamp, or the stamps do not run
// forward (a new camera starts a new timeline), the time between the two
// frames' callbacks stands in for it.
namespace capturePeriod {

// A buffer without a capture time (the camera stack's "time unknown").
constexpr std::int64_t noStamp = std::numeric_limits<std::int64_t>::min();

inline double between(std::int64_t previousStamp, std::int64_t stamp,
                      std::chrono::system_clock::time_point previousCallback,
                      std::chrono::system_clock::time_point callback)
{
    if (previousStamp != noStamp && stamp != noStamp && stamp > previousStamp)
        return static_cast<double>(stamp - previousStamp) / 1e6;
    return std::chrono::duration<double>(callback - previousCallback).count();
}

}
