#pragma once

#include "tracking/State.h"

// The trigger is dead: it ignores every command.
class KillState : public State {
public:
    static constexpr int id = 5;

    int getCurrentState(EventTriggerClassInterface& trigger) override;
};
