#pragma once

#include <nlohmann/json.hpp>

#include "classify/GPIO_QZR_API.h"
#include "platform/TofSensorLayer.h"

// A time-of-flight sensor controller: powers the sensor through the IO
// board's enable pin and hands each measured frame on as one JSON record.
// Building one switches the sensor's power on (pin 14 driven low on a v10a
// board, pin 42 driven high on any other), waiting after each of up to three
// attempts; a pin that does not read back is reported and construction goes on.
class TofControllerInterface {
public:
    static constexpr std::chrono::milliseconds powerSettle{2000};

    virtual ~TofControllerInterface();

    // Polls the sensor and returns a copy of the latest record (null or an
    // empty object when there is no new data).
    virtual nlohmann::json getFrameData() = 0;
    virtual void printModelName() = 0;
    virtual void convertResultsToJson() = 0;
    virtual void pollRangingData() = 0;
    virtual void initSensor() = 0;

    bool isPinConfigured() const { return pinConfigured; }

protected:
    // `wait` is the wait after each power attempt (empty: sleep for real).
    TofControllerInterface(GPIO_QZR_API board, tofSensorLayer::Wait wait);

    nlohmann::json frameData;
    GPIO_QZR_API board;
    bool pinConfigured = false;
};
