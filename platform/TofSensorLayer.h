#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/TofSensorDriverInterface.h"

// How the program reaches its time-of-flight sensor: a driver and the wait
// the controller makes after switching the sensor's power. This build has no
// sensor driver; without a connector set, connect() gives a driver whose bus
// holds no sensor (the controller then reports it and delivers no data) and
// the real wait. Tests and the development run set a connector to a simulated
// sensor.
namespace tofSensorLayer {

using Wait = std::function<void(std::chrono::milliseconds)>;

struct Connection {
    std::unique_ptr<TofSensorDriverInterface> driver;
    Wait wait;
};

using Connector = std::function<Connection()>;

Connection connect();
// Replaces the connector (null: the default again).
void setConnector(Connector connector);
// The real wait: sleeps the calling thread.
void sleepFor(std::chrono::milliseconds duration);

}
