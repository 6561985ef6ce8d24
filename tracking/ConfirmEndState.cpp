/*
 * Ends a counting event. process writes the event row, stamping its end time now unless the metric
 * is dwell. For dwell, when heat-dwell area counting is on and the stay lasted long enough, it
 * also writes an entry row at the start time and an exit row at the end time. Afterwards the
 * trigger is retired for metrics 4 and 5 and otherwise returned to InitState.
 */
#include "tracking/ConfirmEndState.h"

#include "tracking/EventTriggerClassInterface.h"
#include "tracking/InitState.h"
#include "tracking/KillState.h"

namespace {

// Metric id of dwell events; 1 and 2 are used below for entry and exit rows.
constexpr int dwellMetric = 3;

}

int ConfirmEndState::getCurrentState(EventTriggerClassInterface& trigger)
{
    trigger.setStateId(id);
    return id;
}

void ConfirmEndState::process(EventTriggerClassInterface& trigger, int metricId, int peopleTypeId,
                              int combineObjectTypeId, int peopleId, int regionId)
{
    // A dwell event's end was set by its counter when the person left the zone.
    if (metricId != dwellMetric)
        trigger.setEndTimeNow();
    trigger.saveData(metricId, peopleTypeId, combineObjectTypeId, peopleId, regionId);

    EventTriggerServicesInterface& services = trigger.getServices();
    if (metricId == dwellMetric && services.enableAreaCountingWithHeatDwell()) {
        std::tm start = trigger.getStartTime();
        std::tm end = trigger.getEndTime();
        // Copies are kept because std::mktime normalises its argument in place.
        const std::tm startCopy = start;
        const std::tm endCopy = end;
        // The threshold is in seconds: with frameCounted 5, a stay of at least 5 s qualifies.
        const auto minimumDwell = static_cast<std::time_t>(static_cast<int>(services.frameCounted()));
        if (std::mktime(&end) >= minimumDwell + std::mktime(&start)) {
            // A long enough dwell also counts as an entry and an exit.
            trigger.setStartTime(startCopy);
            // Each extra row has equal start and end. After this the stored start and end both
            // hold the dwell's end.
            trigger.setEndTime(startCopy);
            trigger.saveData(1, peopleTypeId, combineObjectTypeId, peopleId, regionId);
            trigger.setStartTime(endCopy);
            trigger.setEndTime(endCopy);
            trigger.saveData(2, peopleTypeId, combineObjectTypeId, peopleId, regionId);
        }
    }

    trigger.changeState(metricId == 4 || metricId == 5 ? KillState::id : InitState::id);
}
