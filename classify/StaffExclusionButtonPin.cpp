#include "classify/StaffExclusionButtonPin.h"

#include "classify/GPIO_QZR_API.h"
#include "platform/GpioInterface.h"
#include "util/Debug.h"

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
    if (boardType == IoBoardDetector::v10aBoard) {
        log("v10a board and staff exclusion mode is activated for single line counting");
        board.gpio().setup();
        board.gpio().pullUpDnControl(pin, GpioInterface::Pull::up);
    } else {
        log("v7/v8 board and staff exclusion mode is activated for single line counting");
    }
    return board.register_GPIO_PIN_CallBack(pin, GpioInterface::edgeRising, std::move(press)) ? pin : noPin;
}
