#pragma once

#include <functional>
#include <string>

class GPIO_QZR_API;

// The staff-exclusion button on the IO board: which pin carries it on which
// board, and its registration. The v6 board has no button; the v10a board
// has it on pin 12 with the pull-up on; every other board on pin 33. A press
// is the rising edge.
class StaffExclusionButtonPin {
public:
    static constexpr int v10aPin = 12;
    static constexpr int otherBoardPin = 33;
    static constexpr int noPin = -1;

    // The button's pin on a board type; noPin on the v6 board.
    static int pinOf(int boardType);

    // Registers `press` for the button of the board; the board's line goes to
    // `log` (the "StaffExclusionButton" channel). Returns the pin, or noPin
    // when the board has none or the registration failed. The pin's handler
    // replaces any earlier one of that pin.
    static int registerPress(GPIO_QZR_API& board, std::function<void()> press,
                             const std::function<void(const std::string&)>& log);
    // Registers the last registered button again when it was on `pin` (whose
    // handler something else had taken meanwhile); false when no button was
    // registered on that pin.
    static bool reclaim(GPIO_QZR_API& board, int pin);
};
