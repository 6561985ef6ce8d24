#pragma once

#include <functional>
#include <memory>
#include <string>

#include "classify/IoBoardDetector.h"

class ButtonPressQueue;
class GpioInterface;
class IoBoard;

// The program's handle on the device's IO board: board type and accessories,
// the status LED, push-button interrupts and the staff-call alarm player.
// Every handle of the process shares one IoBoard, detected once (board type
// 0 v6, 1 v7, 2 v8, 3 v8a, 4 v10a, 99 undefined); building another handle
// costs no detection.
//
// Thread-safe: the LED, the player and the pin bank lock themselves; LED
// calls and register_GPIO_PIN_CallBack return at once.
class GPIO_QZR_API {
public:
    using GPIO_PIN = int;
    enum Accessory { pin33Device = IoBoardDetector::accessoryPin33, alt0Pins = IoBoardDetector::accessoryAlt0 };

    static constexpr int v7Board = IoBoardDetector::v7Board;
    static constexpr int v10aBoard = IoBoardDetector::v10aBoard;
    static constexpr const char* alarmFile = "/home/pi/PA/alarm/alarm_classic.mp3";

    // The process's board.
    GPIO_QZR_API();
    // A given board (tests, benchmarks).
    explicit GPIO_QZR_API(std::shared_ptr<IoBoard> board);
    ~GPIO_QZR_API();

    int getBoardType() const;
    // Re-reads the configured board type from the main database.
    void setBoardType();
    bool checkGotAccessory(Accessory accessory) const;

    // Steady colour for `seconds` (-1: none); returns at once. Ignored while
    // another LED operation runs.
    void changeLEDColor(const bool& red, const bool& green, const bool& blue, const int& seconds);
    // 3 s blink; returns at once. Ignored while another LED operation runs.
    void blinkLEDColor(const bool& red, const bool& green, const bool& blue);

    // Calls `callback` on the pin bank's interrupt thread at every matching
    // edge (1 falling, 2 rising). A callback should only hand the press on,
    // for example to a ButtonPressQueue. False for an unknown edge code.
    bool register_GPIO_PIN_CallBack(const GPIO_PIN& pin, int edge, std::function<void()> callback);
    bool register_GPIO_PIN_CallBack(const GPIO_PIN& pin, int edge, ButtonPressQueue& presses);

    // Plays a sound file and returns when the player ends (run it on a thread
    // of its own); false when the player or the file is missing, or another
    // alarm is playing.
    bool callPA(const std::string& file);
    // Stops the player that callPA started, if it runs.
    void callKillPA();
    // True while a player that callPA started runs and `name` is its program name.
    bool checkProcessIsAlive(const std::string& name) const;

    GpioInterface& gpio();
    IoBoard& board() { return *shared; }

private:
    std::shared_ptr<IoBoard> shared;
};
