/*
 * Adapts the process's GPIO_QZR_API to the trackers' staff-call interface. Each method forwards to
 * the board and supplies pin 33 with a falling edge, the board's alarm file, or red-only LED
 * colours.
 */
#include "classify/StaffCallBoard.h"

#include "classify/IoBoard.h"
#include "classify/StaffExclusionButtonPin.h"
#include "platform/AlarmPlayer.h"
#include "platform/GpioInterface.h"

StaffCallBoard::StaffCallBoard() = default;

StaffCallBoard::StaffCallBoard(GPIO_QZR_API board) : board(std::move(board)) {}

int StaffCallBoard::boardType() const
{
    return board.getBoardType();
}

bool StaffCallBoard::hasCallButton() const
{
    // Either accessory found when the board was detected counts as a call button.
    return board.checkGotAccessory(GPIO_QZR_API::pin33Device) || board.checkGotAccessory(GPIO_QZR_API::alt0Pins);
}

void StaffCallBoard::registerCallButton(std::function<void()> handler)
{
    // Registering replaces the pin's previous handler; releaseCallButton is what gives the pin
    // back.
    board.register_GPIO_PIN_CallBack(callButtonPin, GpioInterface::edgeFalling, std::move(handler));
}

void StaffCallBoard::releaseCallButton()
{
    StaffExclusionButtonPin::reclaim(board, callButtonPin);
}

bool StaffCallBoard::playAlarm()
{
    return board.callPA(GPIO_QZR_API::alarmFile);
}

void StaffCallBoard::stopAlarm()
{
    board.callKillPA();
}

bool StaffCallBoard::isAlarmPlaying() const
{
    // The player is reached through the shared IoBoard, so this also sees a sound started through
    // another handle on the same board.
    return board.board().alarm().isPlaying();
}

void StaffCallBoard::showRedLed(int seconds)
{
    board.changeLEDColor(true, false, false, seconds);
}

void StaffCallBoard::blinkRedLed()
{
    board.blinkLEDColor(true, false, false);
}
