#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "classify/TofControllerInterface.h"

// The controller of a VL53L5CX sensor: 8 x 8 zones at 15 Hz, closest target
// first. Each frame becomes a record
//   {"DistancePixel": [64 x {"DistanceValue", "PixelNo", "SignalRate", "Status"}],
//    "Timestamp": "YYYY-MM-DD_HH:MM:SS.mmm"}
// with keys in sorted order. A sensor that fails to start is reported once,
// then delivers no data until retryInit() starts it again.
//
// Used from the analysis worker only.
class TofModelVL53L5cx : public TofControllerInterface {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // The sensor of the process's layer and the process's board.
    TofModelVL53L5cx();
    TofModelVL53L5cx(tofSensorLayer::Connection connection, GPIO_QZR_API board, Clock clock = {});
    // Stops ranging.
    ~TofModelVL53L5cx() override;

    nlohmann::json getFrameData() override;
    void printModelName() override;
    void convertResultsToJson() override;
    void pollRangingData() override;
    void initSensor() override;

    // Starts a failed sensor again; true when it is (now) ranging.
    bool retryInit();
    bool isSensorOk() const { return sensorOk; }
    int getStatus() const { return status; }

    // The record's time text of one clock reading: local date and time, a
    // point and the milliseconds as three digits.
    static std::string timestampOf(std::chrono::system_clock::time_point time);

private:
    bool fail(const std::string& message, bool withStatus);

    std::unique_ptr<TofSensorDriverInterface> driver;
    Clock clock;
    TofSensorDriverInterface::RangingData results;
    bool sensorOk = true;
    bool ranging = false;
    std::uint8_t isAlive = 0;
    std::uint8_t dataReady = 0;
    std::uint32_t integrationTimeMs = 0;
    int status = 0;
};
