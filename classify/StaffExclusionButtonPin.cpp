/*
 * Maps a board type to the staff-exclusion button pin and registers the press handler for its
 * rising edge. The last successful registration is kept in file-level state under one lock, so
 * that reclaim can hand the same handler back to that pin after something else took it over.
 */
#include "classify/StaffExclusionButtonPin.h"

#include <mutex>

#include "classify/GPIO_QZR_API.h"
#include "platform/GpioInterface.h"
#include "util/Debug.h"

namespace {

// The button's registration, for giving the pin back to it.
std::mutex registrationLock;
// Set only after the board accepted the callback, so a refused registration leaves the earlier
// record in place.
int registeredPin = StaffExclusionButtonPin::noPin;
std::function<void()> registeredPress;

}

int StaffExclusionButtonPin::pinOf(int boardType)
{
    switch (boardType) {
    case IoBoardDetector::v6Board:
        return noPin;
    case IoBoardDetector::v10aBoard:
        return v10aPin;
    default:
        return otherBoardPin;
    }
}

int StaffExclusionButtonPin::registerPress(GPIO_QZR_API& board, std::function<void()> press,
                                           const std::function<void(const std::string&)>& log)
{
    const int boardType = board.getBoardType();
    const int pin = pinOf(boardType);
    if (pin == noPin) {
        cDebug << "v6" << std::endl;
        return noPin;
    }
    // Only the v10a board gets GPIO setup and the pull-up here; other boards are registered
    // without changing the pin's configuration.
    if (boardType == IoBoardDetector::v10aBoard) {
        log("v10a board and staff exclusion mode is activated for single line counting");
        board.gpio().setup();
        board.gpio().pullUpDnControl(pin, GpioInterface::Pull::up);
    } else {
        log("v7/v8 board and staff exclusion mode is activated for single line counting");
    }
    if (!board.register_GPIO_PIN_CallBack(pin, GpioInterface::edgeRising, press))
        return noPin;
    std::lock_guard<std::mutex> guard(registrationLock);
    registeredPin = pin;
    registeredPress = std::move(press);
    return pin;
}

bool StaffExclusionButtonPin::reclaim(GPIO_QZR_API& board, int pin)
{
    std::function<void()> press;
    {
        std::lock_guard<std::mutex> guard(registrationLock);
        if (pin == noPin || pin != registeredPin || !registeredPress)
            return false;
        // Copied under the lock and registered outside it, so the board call never runs with the
        // lock held.
        press = registeredPress;
    }
    return board.register_GPIO_PIN_CallBack(pin, GpioInterface::edgeRising, std::move(press));
}
