/*
 * Forwards each call to the IoBoard it shares, which holds all board state, so handles built over
 * the same board see the same LED, pin bank and player.
 */
#include "classify/GPIO_QZR_API.h"

#include <algorithm>

#include "classify/IoBoard.h"
#include "platform/AlarmPlayer.h"
#include "platform/ButtonPressQueue.h"
#include "platform/GpioInterface.h"
#include "util/DevicePath.h"

GPIO_QZR_API::GPIO_QZR_API() : shared(IoBoard::process()) {}

GPIO_QZR_API::GPIO_QZR_API(std::shared_ptr<IoBoard> board) : shared(std::move(board)) {}

GPIO_QZR_API::~GPIO_QZR_API() = default;

int GPIO_QZR_API::getBoardType() const
{
    return shared->getBoardType();
}

void GPIO_QZR_API::setBoardType()
{
    shared->setBoardType();
}

bool GPIO_QZR_API::checkGotAccessory(Accessory accessory) const
{
    const auto& accessories = shared->getAccessories();
    // The accessory's enum value is looked up in the board's list of accessory codes.
    return std::find(accessories.begin(), accessories.end(), static_cast<int>(accessory)) != accessories.end();
}

void GPIO_QZR_API::changeLEDColor(const bool& red, const bool& green, const bool& blue, const int& seconds)
{
    shared->led().changeColor(red, green, blue, seconds);
}

void GPIO_QZR_API::blinkLEDColor(const bool& red, const bool& green, const bool& blue)
{
    shared->led().blinkColor(red, green, blue);
}

bool GPIO_QZR_API::register_GPIO_PIN_CallBack(const GPIO_PIN& pin, int edge, std::function<void()> callback)
{
    // The pin bank is set up before every registration, ahead of adding the interrupt.
    shared->gpio().setup();
    return shared->gpio().registerInterrupt(pin, edge, std::move(callback));
}

bool GPIO_QZR_API::register_GPIO_PIN_CallBack(const GPIO_PIN& pin, int edge, ButtonPressQueue& presses)
{
    // The queue's poster becomes the callback, so each press is handed on to the queue.
    return register_GPIO_PIN_CallBack(pin, edge, presses.poster());
}

bool GPIO_QZR_API::callPA(const std::string& file)
{
    // The file name is resolved through devicePath before the player gets it.
    return shared->alarm().play(devicePath(file));
}

void GPIO_QZR_API::callKillPA()
{
    shared->alarm().stop();
}

bool GPIO_QZR_API::checkProcessIsAlive(const std::string& name) const
{
    // Both must hold: a different name, or no player running, gives false.
    return shared->alarm().isPlaying() && shared->alarm().programName() == name;
}

GpioInterface& GPIO_QZR_API::gpio()
{
    return shared->gpio();
}
