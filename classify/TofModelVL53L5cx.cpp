/*
 * Drives a VL53L5CX through a driver object. Construction powers the pin through the base class,
 * then runs initSensor. That walks comms init, the presence check, firmware load, 64-zone
 * resolution, 15 Hz, target order and the start of ranging, and stops at the first failure with
 * sensorOk false. getFrameData then polls the sensor and rewrites the JSON record from the results
 * only when data is ready; otherwise the record stays an empty object. status holds the last
 * driver return code, shared by all steps and printed on failure.
 */
#include "classify/TofModelVL53L5cx.h"

#include <ctime>
#include <iomanip>
#include <iostream>
#include <sstream>

TofModelVL53L5cx::TofModelVL53L5cx() : TofModelVL53L5cx(tofSensorLayer::connect(), GPIO_QZR_API()) {}

TofModelVL53L5cx::TofModelVL53L5cx(tofSensorLayer::Connection connection, GPIO_QZR_API board, Clock clock)
    : TofControllerInterface(std::move(board), std::move(connection.wait)), driver(std::move(connection.driver)),
      clock(std::move(clock))
{
    // An empty clock means the system clock; a caller can pass a fixed clock to get predictable
    // timestamps.
    if (!this->clock)
        this->clock = [] { return std::chrono::system_clock::now(); };
    initSensor();
}

TofModelVL53L5cx::~TofModelVL53L5cx()
{
    // Ranging is stopped only when initSensor reached startRanging, so a sensor that never started
    // gets no stop call.
    if (ranging && driver)
        status = driver->stopRanging();
}

void TofModelVL53L5cx::printModelName()
{
    std::cout << "[INFO] TOF Model: VL53L5cx" << std::endl;
}

bool TofModelVL53L5cx::fail(const std::string& message, bool withStatus)
{
    std::cout << "[WARNING] " << message;
    if (withStatus)
        std::cout << status;
    std::cout << std::endl;
    // Every failure path clears sensorOk, which makes pollRangingData return at once until
    // retryInit succeeds.
    sensorOk = false;
    return false;
}

void TofModelVL53L5cx::initSensor()
{
    // Set true up front so that a retry which gets through every step clears the earlier failure.
    sensorOk = true;
    if (!driver) {
        fail("VL53L5CX comms init failed", false);
        return;
    }
    if (driver->commsInit() != 0) {
        fail("VL53L5CX comms init failed", false);
        return;
    }
    status = driver->isAlive(isAlive);
    if (status != 0 || isAlive == 0) {
        fail("VL53L5CX not detected at requested address", false);
        return;
    }
    status = driver->init();
    if (status != 0) {
        fail("VL53L5CX ULD Loading failed", false);
        return;
    }
    std::cout << "[INFO] VL53L5CX initialized successfully" << std::endl;
    std::uint8_t resolution = 0;
    if ((status = driver->setResolution(64)) != 0) {
        fail("vl53l5cx_set_resolution failed, status: ", true);
        return;
    }
    driver->getResolution(resolution);
    if ((status = driver->setRangingFrequencyHz(15)) != 0) {
        fail("vl53l5cx_set_ranging_frequency_hz failed, status: ", true);
        return;
    }
    driver->getResolution(resolution);
    if ((status = driver->setTargetOrder(1)) != 0) {
        fail("vl53l5cx_set_target_order failed, status: ", true);
        return;
    }
    if ((status = driver->getIntegrationTimeMs(integrationTimeMs)) != 0) {
        fail("vl53l5cx_get_integration_time_ms failed, status: ", true);
        return;
    }
    std::cout << "[INFO] Current integration time: " << integrationTimeMs << "ms" << std::endl;
    if ((status = driver->startRanging()) != 0) {
        fail("vl53l5cx_start_ranging failed, status: ", true);
        return;
    }
    ranging = true;
}

bool TofModelVL53L5cx::retryInit()
{
    if (!sensorOk) {
        std::cout << "[INFO] Retrying the TOF sensor start" << std::endl;
        initSensor();
    }
    return sensorOk;
}

void TofModelVL53L5cx::pollRangingData()
{
    if (!sensorOk)
        return;
    // The record is cleared before polling, so getFrameData returns an empty object when no new
    // data arrives or the read fails.
    frameData = nlohmann::json::object();
    dataReady = 0;
    status = driver->checkDataReady(dataReady);
    if (status == 0 && dataReady != 0)
        status = driver->getRangingData(results);
    else
        std::cout << "[WARNING] Sensor not ready yet..." << std::endl;
    // A failed read resets dataReady, so the stale results are not converted.
    if (status != 0)
        dataReady = 0;
}

std::string TofModelVL53L5cx::timestampOf(std::chrono::system_clock::time_point time)
{
    const auto sinceEpoch = time.time_since_epoch();
    // Flooring rather than truncating keeps the millisecond part in 0..999 even before the epoch;
    // e.g. 1.234 s gives 1 whole second and 234 ms, printed as ".234".
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&whole, &local);
    std::ostringstream text;
    text << std::put_time(&local, "%Y-%m-%d_%H:%M:%S.") << std::setw(3) << std::setfill('0') << millis;
    return text.str();
}

void TofModelVL53L5cx::convertResultsToJson()
{
    frameData = nlohmann::json::object();
    frameData["Timestamp"] = timestampOf(clock());
    nlohmann::json pixels = nlohmann::json::array();
    // One entry per zone in zone order, with PixelNo equal to the zone's index.
    for (int zone = 0; zone < TofSensorDriverInterface::zoneCount; ++zone) {
        const auto i = static_cast<std::size_t>(zone);
        pixels.push_back({{"PixelNo", zone},
                          {"DistanceValue", static_cast<int>(results.distanceMm[i])},
                          {"SignalRate", static_cast<std::int64_t>(results.signalPerSpad[i])},
                          {"Status", static_cast<unsigned>(results.targetStatus[i])}});
    }
    frameData["DistancePixel"] = std::move(pixels);
}

nlohmann::json TofModelVL53L5cx::getFrameData()
{
    pollRangingData();
    if (sensorOk && dataReady != 0)
        convertResultsToJson();
    return frameData;
}
