/*
 * Simulates an 8 by 8 zone time-of-flight sensor. settings decide presence and which call fails,
 * scene gives the targets for a clock reading, and clock paces the data. Calls depend on order:
 * commsInit() sets opened, init() loads only when opened, and startRanging() ranges only when
 * loaded.
 */
#include "platform/SimulatedTofSensor.h"

#include <cmath>
#include <iostream>

namespace {

// Returned by the call settings.failingCall names. init(), startRanging() and getRangingData()
// also return it when their precondition is unmet.
constexpr int failureStatus = 66;
constexpr int validTarget = 5;

}

SimulatedTofSensor::SimulatedTofSensor(Settings settings, Scene scene, Clock clock)
    : settings(std::move(settings)), scene(std::move(scene)), clock(std::move(clock))
{
}

int SimulatedTofSensor::fails(const char* call) const
{
    return settings.failingCall == call ? failureStatus : 0;
}

int SimulatedTofSensor::commsInit()
{
    if (!settings.present) {
        std::cout << "Failed to open /dev/i2c-1" << std::endl;
        return -1;
    }
    opened = true;
    std::cout << "Opened ST TOF Dev = 3" << std::endl;
    return 0;
}

int SimulatedTofSensor::isAlive(std::uint8_t& alive)
{
    // alive is set from opened even when the call is made to fail.
    alive = opened ? 1 : 0;
    return fails("isAlive");
}

int SimulatedTofSensor::init()
{
    if (const int status = fails("init"))
        return status;
    loaded = opened;
    return loaded ? 0 : failureStatus;
}

int SimulatedTofSensor::setResolution(std::uint8_t zones)
{
    if (const int status = fails("setResolution"))
        return status;
    if (zones != 16 && zones != 64)
        return 127;
    resolution = zones;
    return 0;
}

int SimulatedTofSensor::getResolution(std::uint8_t& zones)
{
    zones = resolution;
    return 0;
}

int SimulatedTofSensor::setRangingFrequencyHz(std::uint8_t hertz)
{
    if (const int status = fails("setRangingFrequencyHz"))
        return status;
    if (hertz == 0 || hertz > 15)
        return 127;
    frequency = hertz;
    return 0;
}

int SimulatedTofSensor::setTargetOrder(std::uint8_t order)
{
    if (const int status = fails("setTargetOrder"))
        return status;
    return order == 1 || order == 2 ? 0 : 127;
}

int SimulatedTofSensor::getIntegrationTimeMs(std::uint32_t& milliseconds)
{
    milliseconds = 5;
    return fails("getIntegrationTimeMs");
}

int SimulatedTofSensor::startRanging()
{
    if (const int status = fails("startRanging"))
        return status;
    ranging = loaded;
    // Set to -1 so the first check in any period numbered 0 or above reports data ready.
    lastPeriod = -1;
    return ranging ? 0 : failureStatus;
}

int SimulatedTofSensor::stopRanging()
{
    ranging = false;
    return 0;
}

int SimulatedTofSensor::checkDataReady(std::uint8_t& ready)
{
    ready = 0;
    if (!ranging)
        return 0;
    // Numbers frequency-long periods on the clock: at 10 Hz a clock of 2.35 gives period 23. Data
    // is ready once per period however often it is checked, and periods passed between checks are
    // not queued.
    const long period = static_cast<long>(std::floor(clock() * frequency));
    if (period != lastPeriod) {
        lastPeriod = period;
        ready = 1;
    }
    return 0;
}

int SimulatedTofSensor::zoneOf(const cv::Point2d& floor) const
{
    const cv::Rect2d& area = settings.footprint;
    if (floor.x < area.x || floor.y < area.y || floor.x >= area.x + area.width || floor.y >= area.y + area.height)
        return -1;
    // With footprint x 0 and width 2, an x of 1.3 gives column int(5.2) = 5. The min(…, 7) keeps a
    // floating-point result of 8 in the last row or column.
    const int column = static_cast<int>((floor.x - area.x) / area.width * 8.0);
    const int row = static_cast<int>((floor.y - area.y) / area.height * 8.0);
    return std::min(row, 7) * 8 + std::min(column, 7);
}

int SimulatedTofSensor::getRangingData(RangingData& data)
{
    if (!ranging)
        return failureStatus;
    const auto floorMm = static_cast<std::int16_t>(std::lround(settings.ceilingHeight * 1000.0));
    // With no target, every zone reads the floor at ceilingHeight (2.5 becomes 2500 mm), with
    // floorSignal and a valid status.
    data.distanceMm.fill(floorMm);
    data.signalPerSpad.fill(settings.floorSignal);
    data.targetStatus.fill(validTarget);
    std::array<double, zoneCount> tallest{};
    for (const Target& target : scene ? scene(clock()) : std::vector<Target>()) {
        const int zone = zoneOf(target.floor);
        if (zone < 0)
            continue;
        const int row = zone / 8;
        const int column = zone % 8;
        // A target lights its own zone at full signal and its four side neighbours at half. Each
        // zone keeps the strongest signal of all targets and the floor.
        const std::pair<int, int> spread[] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (const auto& [dr, dc] : spread) {
            const int r = row + dr;
            const int c = column + dc;
            if (r < 0 || r > 7 || c < 0 || c > 7)
                continue;
            const int z = r * 8 + c;
            const std::uint32_t signal = dr == 0 && dc == 0 ? target.signal : target.signal / 2;
            if (signal > data.signalPerSpad[static_cast<std::size_t>(z)])
                data.signalPerSpad[static_cast<std::size_t>(z)] = signal;
            // Distance changes only in the target's own zone and follows the tallest target there:
            // height 1.7 under a 2.5 ceiling gives 800 mm. A target of height 0 or below never
            // changes it.
            if (dr == 0 && dc == 0 && target.height > tallest[static_cast<std::size_t>(z)]) {
                tallest[static_cast<std::size_t>(z)] = target.height;
                data.distanceMm[static_cast<std::size_t>(z)] =
                    static_cast<std::int16_t>(std::lround((settings.ceilingHeight - target.height) * 1000.0));
            }
        }
    }
    return 0;
}
