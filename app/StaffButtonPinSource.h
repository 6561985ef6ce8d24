#pragma once

#include "tracking/StaffButtonSourcesInterface.h"

class GPIO_QZR_API;
class ParamHandler;

// The IO board's staff-exclusion button as a button source: start() registers
// the board's button pin (none on a v6 board) so that a press queues a
// staff-button press (StaffExclusionButton::press). The earlier release has
// only this source; the current one adds the broker's button messages.
class StaffButtonPinSource : public tckPpl::StaffButtonSourcesInterface {
public:
    // The handler and the board are borrowed and must outlive this object;
    // a null board registers nothing.
    StaffButtonPinSource(ParamHandler& handler, GPIO_QZR_API* board) : handler(handler), board(board) {}

    void start() override;

    // The pin the button was registered on; -1 when none.
    int buttonPin() const { return pin; }

private:
    ParamHandler& handler;
    GPIO_QZR_API* board;
    int pin = -1;
};
