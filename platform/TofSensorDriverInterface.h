#pragma once

#include <array>
#include <cstdint>

// The calls the time-of-flight controller makes of an 8 x 8 multizone ranging
// sensor's driver (I2C device "/dev/i2c-1", address 0x29 on the device).
// Every call returns 0 on success and a driver status otherwise.
class TofSensorDriverInterface {
public:
    static constexpr int zoneCount = 64;

    // One ranging frame, zone 0 first (row-major over the sensor's grid).
    struct RangingData {
        std::array<std::int16_t, zoneCount> distanceMm{};
        std::array<std::uint32_t, zoneCount> signalPerSpad{};
        std::array<std::uint8_t, zoneCount> targetStatus{};
    };

    virtual ~TofSensorDriverInterface() = default;

    // Opens the bus and selects the sensor.
    virtual int commsInit() = 0;
    virtual int isAlive(std::uint8_t& alive) = 0;
    // Loads the sensor's firmware.
    virtual int init() = 0;
    virtual int setResolution(std::uint8_t zones) = 0;
    virtual int getResolution(std::uint8_t& zones) = 0;
    virtual int setRangingFrequencyHz(std::uint8_t hertz) = 0;
    // 1: closest target first.
    virtual int setTargetOrder(std::uint8_t order) = 0;
    virtual int getIntegrationTimeMs(std::uint32_t& milliseconds) = 0;
    virtual int startRanging() = 0;
    virtual int stopRanging() = 0;
    virtual int checkDataReady(std::uint8_t& ready) = 0;
    virtual int getRangingData(RangingData& data) = 0;
};
