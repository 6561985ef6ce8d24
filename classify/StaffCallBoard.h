#pragma once

#include <functional>
#include <memory>

#include "classify/GPIO_QZR_API.h"
#include "tracking/StaffCallBoardInterface.h"

// The VIP trackers' IO board: the call button on pin 33 (falling edge), the
// alarm sound played by the board's player as a child process of our own,
// and the status LED. The pin has one handler: registering the call button
// replaces whatever handled pin 33 before (on the v7 and v8 boards the staff
// button's rising-edge handler); releasing it gives the staff button its pin
// back, so the call button holds the pin only while a VIP tracker runs.
class StaffCallBoard : public tckPpl::StaffCallBoardInterface {
public:
    static constexpr int callButtonPin = 33;

    // The process's board.
    StaffCallBoard();
    explicit StaffCallBoard(GPIO_QZR_API board);

    int boardType() const override;
    bool hasCallButton() const override;
    void registerCallButton(std::function<void()> handler) override;
    void releaseCallButton() override;
    bool playAlarm() override;
    void stopAlarm() override;
    bool isAlarmPlaying() const override;
    void showRedLed(int seconds) override;
    void blinkRedLed() override;

private:
    // Mutable: asking whether the player runs goes through the shared board.
    mutable GPIO_QZR_API board;
};
