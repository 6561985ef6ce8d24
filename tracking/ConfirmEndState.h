#pragma once

#include "tracking/State.h"

// The event is complete; the next process call writes it.
class ConfirmEndState : public State {
public:
    static constexpr int id = 4;

    int getCurrentState(EventTriggerClassInterface& trigger) override;
    void process(EventTriggerClassInterface& trigger, int metricId, int peopleTypeId, int combineObjectTypeId,
                 int peopleId, int regionId) override;
};
