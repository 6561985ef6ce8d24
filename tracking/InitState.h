#pragma once

#include "tracking/State.h"

// No event under way. A first command toInit kills the trigger for good.
class InitState : public State {
public:
    static constexpr int id = 0;

    int getCurrentState(EventTriggerClassInterface& trigger) override;
    void toInit(EventTriggerClassInterface& trigger) override;
    void toTriggerStart(EventTriggerClassInterface& trigger) override;
};
