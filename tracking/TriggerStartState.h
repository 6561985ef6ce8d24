#pragma once

#include "tracking/State.h"

// The event has started and waits for its start to be confirmed.
class TriggerStartState : public State {
public:
    static constexpr int id = 1;

    int getCurrentState(EventTriggerClassInterface& trigger) override;
    void toInit(EventTriggerClassInterface& trigger) override;
    void toConfirmStart(EventTriggerClassInterface& trigger) override;
    void toTriggerEnd(EventTriggerClassInterface& trigger) override;
};
