/*
 * Chooses the time-of-flight driver and the wait on each connect(). A connector set by
 * setConnector() is copied under a mutex and called after the mutex is released. Without a
 * connector, connect() returns a simulated sensor marked not present, with sleepFor as the wait.
 */
#include "platform/TofSensorLayer.h"

#include <mutex>
#include <thread>

#include "platform/SimulatedTofSensor.h"

namespace tofSensorLayer {
namespace {

std::mutex connectorLock;
Connector current;

}

void sleepFor(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

Connection connect()
{
    Connector connector;
    {
        std::lock_guard<std::mutex> guard(connectorLock);
        connector = current;
    }
    if (connector)
        return connector();
    SimulatedTofSensor::Settings absent;
    absent.present = false;
    return Connection{std::make_unique<SimulatedTofSensor>(absent, nullptr, [] { return 0.0; }), sleepFor};
}

void setConnector(Connector connector)
{
    std::lock_guard<std::mutex> guard(connectorLock);
    current = std::move(connector);
}

}
