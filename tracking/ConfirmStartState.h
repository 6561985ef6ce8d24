#pragma once

#include "tracking/State.h"

// The start is confirmed (start time set); the event runs.
class ConfirmStartState : public State {
public:
    static constexpr int id = 2;

    int getCurrentState(EventTriggerClassInterface& trigger) override;
    void toInit(EventTriggerClassInterface& trigger) override;
    void toTriggerEnd(EventTriggerClassInterface& trigger) override;
};
