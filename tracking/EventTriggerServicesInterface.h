#pragma once

#include <ctime>
#include <memory>

#include "tracking/DelayedCallsInterface.h"

// What an event trigger needs of the rest of the program: the event writer,
// two environment settings (read at each use), the wall clock and a facility
// for its delayed confirmations. One object serves every trigger of a tracker.
class EventTriggerServicesInterface {
public:
    virtual ~EventTriggerServicesInterface() = default;

    // Writes one EventRaw row (start and end in epoch seconds).
    virtual void writeEventRaw(int regionId, int metricId, int peopleTypeId, int combineObjectTypeId,
                               int peopleId, int start, int end) = 0;
    virtual bool enableAreaCountingWithHeatDwell() const = 0;
    // Seconds of dwell from which a dwell event also writes an in and an out row.
    virtual float frameCounted() const = 0;

    virtual std::time_t now() const { return std::time(nullptr); }
    // A new delayed-call facility for one trigger; by default a Timer thread of its own.
    virtual std::unique_ptr<DelayedCallsInterface> makeDelayedCalls() const;
};
