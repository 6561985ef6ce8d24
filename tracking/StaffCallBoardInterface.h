#pragma once

#include <functional>

namespace tckPpl {

// What the VIP trackers need of the IO board: its type, the call button, the
// alarm player and the red LED. The program's board answers it; tests give a
// fake. Every operation may be called from any thread.
class StaffCallBoardInterface {
public:
    // The board type of the first boards, which have no call button.
    static constexpr int v6Board = 0;

    virtual ~StaffCallBoardInterface() = default;

    virtual int boardType() const = 0;
    // A call button is fitted (accessory 0 or 1).
    virtual bool hasCallButton() const = 0;
    // Calls `handler` on the board's interrupt thread at each press of the
    // call button; replaces whatever handled that pin before.
    virtual void registerCallButton(std::function<void()> handler) = 0;
    // The call button is no longer wanted: its pin goes back to the
    // staff-exclusion button where the call button had taken that one's pin.
    virtual void releaseCallButton() = 0;
    // Plays the alarm sound and returns when the player ends.
    virtual bool playAlarm() = 0;
    // Stops the alarm player, if it runs.
    virtual void stopAlarm() = 0;
    virtual bool isAlarmPlaying() const = 0;
    // Both return at once.
    virtual void showRedLed(int seconds) = 0;
    virtual void blinkRedLed() = 0;
};

}
