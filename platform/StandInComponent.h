#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mmal.h"

namespace mmalStandIn {
class StandInComponent;
}

// The stand-in's record behind every port (port->priv).
struct MMAL_PORT_PRIVATE_T {
    mmalStandIn::StandInComponent* owner = nullptr;
    std::string name;
    MMAL_PORT_T port{};
    MMAL_PORT_BH_CB_T callback = nullptr;
    // Output port: empty buffers sent by the caller, waiting to be filled.
    std::deque<MMAL_BUFFER_HEADER_T*> empty;
    // Output and control port: filled buffers waiting for the callback.
    // Input port: buffers sent by the caller, waiting to be consumed.
    std::deque<MMAL_BUFFER_HEADER_T*> pending;
    std::thread worker;
    uint64_t generation = 0; // changes on every disable; a worker of an older one ends
    bool disabling = false;
    bool busy = false; // the worker is in the callback (or consuming) now
    int inFlight = 0;  // empty buffers taken by the component and not yet delivered
    std::map<uint32_t, std::vector<uint8_t>> parameters;
    MMAL_CONNECTION_T* connection = nullptr;
};

struct MMAL_COMPONENT_PRIVATE_T {
    mmalStandIn::StandInComponent* owner = nullptr;
};

namespace mmalStandIn {

// What every component of the stand-in shares: its ports with their formats,
// parameters and buffer queues, one worker thread per enabled port that runs the
// port's callback (or, on an input port, consumes the buffers sent to it), and
// the control port's events. The component mutex guards the queues and flags of
// all its ports; callbacks and consumption run without it.
class StandInComponent {
public:
    StandInComponent(const std::string& name, unsigned int inputs, unsigned int outputs);
    virtual ~StandInComponent();
    StandInComponent(const StandInComponent&) = delete;
    StandInComponent& operator=(const StandInComponent&) = delete;

    MMAL_COMPONENT_T* handle() { return &component; }
    static StandInComponent* of(MMAL_COMPONENT_T* component);
    static StandInComponent* of(MMAL_PORT_T* port);

    MMAL_STATUS_T enable();
    MMAL_STATUS_T disable();
    MMAL_STATUS_T commitFormat(MMAL_PORT_T* port);
    MMAL_STATUS_T enablePort(MMAL_PORT_T* port, MMAL_PORT_BH_CB_T callback);
    MMAL_STATUS_T disablePort(MMAL_PORT_T* port);
    MMAL_STATUS_T flushPort(MMAL_PORT_T* port);
    MMAL_STATUS_T sendBuffer(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer);
    MMAL_STATUS_T setParameter(MMAL_PORT_T* port, const MMAL_PARAMETER_HEADER_T* parameter);
    MMAL_STATUS_T getParameter(MMAL_PORT_T* port, MMAL_PARAMETER_HEADER_T* parameter);
    // Queues an event buffer (cmd and data) for the control port's callback.
    bool raiseEvent(MMAL_FOURCC_T cmd, const void* data, size_t size);
    bool raiseEventLocked(MMAL_FOURCC_T cmd, const void* data, size_t size);
    // Disables every enabled port and ends the component's own threads; called
    // once before the component is deleted.
    void shutdown();

protected:
    // Checks the committed format and sets the port's buffer numbers and sizes.
    // Called with the lock held. The default knows the raw picture encodings.
    virtual MMAL_STATUS_T acceptFormat(MMAL_PORT_T* port);
    // Reacts to a parameter before it is stored; called without the lock.
    virtual MMAL_STATUS_T acceptParameter(MMAL_PORT_T*, const MMAL_PARAMETER_HEADER_T*) { return MMAL_SUCCESS; }
    // The component was enabled or disabled, or a port enabled; lock held.
    virtual void stateChanged() {}
    // A port is about to be disabled; its worker still runs. Called without the lock.
    virtual void portDisabling(MMAL_PORT_T*) {}
    // An empty buffer arrived on an output port; lock held.
    virtual void bufferArrived(MMAL_PORT_T*) {}
    // Consumes one buffer sent to an input port, on that port's worker thread,
    // without the lock; must hand the buffer back with returnToCaller.
    virtual void consume(MMAL_PORT_T* input, MMAL_BUFFER_HEADER_T* buffer) { returnToCaller(input, buffer); }
    // Ends the component's own threads; called by shutdown after every port is disabled.
    virtual void stopThreads() {}

    // Lock held: an empty buffer of an output port, or null. The buffer is in
    // flight until deliverLocked or giveBackLocked; disabling the port waits for it.
    MMAL_BUFFER_HEADER_T* takeEmptyLocked(MMAL_PORT_T* output);
    bool hasEmptyLocked(MMAL_PORT_T* output) const;
    // Lock held: hands a buffer taken with takeEmptyLocked to the port's callback
    // (back to its pool when the port is no longer enabled).
    void deliverLocked(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer);
    // Lock held: puts a buffer taken with takeEmptyLocked back, unused.
    void giveBackLocked(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer);
    // Lock held: buffers of the port not yet handed back, filled or being handled.
    bool portIdleLocked(MMAL_PORT_T* port) const;
    // Hands a consumed input buffer back through the input port's callback.
    void returnToCaller(MMAL_PORT_T* input, MMAL_BUFFER_HEADER_T* buffer);

    MMAL_PORT_T* controlPort() { return component.control; }
    MMAL_PORT_T* inputPort(unsigned int index) { return component.input[index]; }
    MMAL_PORT_T* outputPort(unsigned int index) { return component.output[index]; }
    bool enabledLocked() const { return component.is_enabled != 0; }
    const std::string& componentName() const { return name; }
    // Bytes of one picture of a raw encoding, 0 for a compressed one.
    static uint32_t pictureBytes(const MMAL_ES_FORMAT_T& format);

    mutable std::mutex lock;
    std::condition_variable changed;

private:
    MMAL_PORT_PRIVATE_T* addPort(MMAL_PORT_TYPE_T type, unsigned int index, unsigned int indexAll);
    void work(MMAL_PORT_PRIVATE_T* slot, uint64_t generation);

    std::string name;
    MMAL_COMPONENT_T component{};
    MMAL_COMPONENT_PRIVATE_T privateRecord;
    std::vector<std::unique_ptr<MMAL_PORT_PRIVATE_T>> slots;
    std::vector<MMAL_PORT_T*> inputs;
    std::vector<MMAL_PORT_T*> outputs;
    std::vector<MMAL_PORT_T*> allPorts;
    MMAL_POOL_T* eventPool = nullptr;
    bool shutDown = false;
    int runningWorkers = 0; // port workers not yet ended, joined or not

};

}
