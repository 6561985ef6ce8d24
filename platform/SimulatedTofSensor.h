#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/TofSensorDriverInterface.h"

// An 8 x 8 ranging sensor looking straight down from the ceiling, measuring a
// scripted scene. Its footprint is a floor rectangle in the sensor's own frame
// (metres; zone columns along +u, zone rows along +v); each zone sees the
// floor, or the head of the tallest person standing in it. A person's zone
// returns `signal` (a reflective staff tag, or plain clothing), its four
// neighbours half of it; empty floor returns `floorSignal`.
//
// New data is ready once per ranging period of the clock (15 Hz once set),
// while ranging. Failures of single calls can be scripted for tests.
class SimulatedTofSensor : public TofSensorDriverInterface {
public:
    struct Target {
        cv::Point2d floor;      // sensor frame, metres
        double height = 1.7;    // top of the head above the floor, metres
        std::uint32_t signal = 60;
    };
    // The scene at a moment (seconds of the clock).
    using Scene = std::function<std::vector<Target>(double seconds)>;
    using Clock = std::function<double()>;

    struct Settings {
        bool present = true;           // false: the bus has no sensor
        cv::Rect2d footprint{-0.5, -0.5, 1.0, 1.0};
        double ceilingHeight = 3.0;
        std::uint32_t floorSignal = 20;
        // Name of the call that fails with status 66 ("isAlive", "init",
        // "setResolution", "setRangingFrequencyHz", "setTargetOrder",
        // "getIntegrationTimeMs", "startRanging"); empty: none.
        std::string failingCall;
    };

    SimulatedTofSensor(Settings settings, Scene scene, Clock clock);

    int commsInit() override;
    int isAlive(std::uint8_t& alive) override;
    int init() override;
    int setResolution(std::uint8_t zones) override;
    int getResolution(std::uint8_t& zones) override;
    int setRangingFrequencyHz(std::uint8_t hertz) override;
    int setTargetOrder(std::uint8_t order) override;
    int getIntegrationTimeMs(std::uint32_t& milliseconds) override;
    int startRanging() override;
    int stopRanging() override;
    int checkDataReady(std::uint8_t& ready) override;
    int getRangingData(RangingData& data) override;

    // The zone of a floor point, -1 outside the footprint.
    int zoneOf(const cv::Point2d& floor) const;
    bool isRanging() const { return ranging; }
    // Lets a scripted failing call succeed from now on.
    void clearFailure() { settings.failingCall.clear(); }

private:
    int fails(const char* call) const;

    Settings settings;
    Scene scene;
    Clock clock;
    bool opened = false;
    bool loaded = false;
    bool ranging = false;
    std::uint8_t resolution = 16;
    std::uint8_t frequency = 1;
    long lastPeriod = -1;
};
