#pragma once

#include "tracking/State.h"

// The event has ended and waits for its end to be confirmed.
class TriggerEndState : public State {
public:
    static constexpr int id = 3;

    int getCurrentState(EventTriggerClassInterface& trigger) override;
    void toTriggerStart(EventTriggerClassInterface& trigger) override;
    void toConfirmEnd(EventTriggerClassInterface& trigger) override;
};
