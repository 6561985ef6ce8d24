/*
 * Holds the process's pin bank behind a mutex and lays it out from the environment and the pin
 * files the first time shared() finds none set.
 */
#include "platform/GpioLayer.h"

#include <cstdlib>
#include <mutex>

#include "platform/PinFileGpio.h"
#include "util/DevicePath.h"

namespace gpioLayer {
namespace {

std::mutex sharedLock;
std::shared_ptr<GpioInterface> sharedBank;

}

std::shared_ptr<InMemoryGpio> fromSettings()
{
    auto bank = std::make_shared<PinFileGpio>(devicePath("/etc/kestrine/gpio-pins"),
                                              devicePath("/run/kestrine/gpio-writes"));
    const char* preset = std::getenv("KESTRINE_IO_BOARD_TYPE");
    const std::string board = preset != nullptr ? preset : "";
    // Only the exact strings "0" and "1" pick a board layout; any other text, "00" included, makes
    // both pins outputs at level 0.
    if (board == "0") {
        bank->setPin(12, "IN", 1);
        bank->setPin(13, "IN", 1);
    } else if (board == "1") {
        bank->setPin(12, "IN", 0);
        bank->setPin(13, "IN", 0);
    } else {
        bank->setPin(12, "OUT", 0);
        bank->setPin(13, "OUT", 0);
    }
    // Pin 33 is laid out as a high input in every case, before applyFile runs.
    bank->setPin(33, "IN", 1);
    bank->applyFile();
    return bank;
}

std::shared_ptr<GpioInterface> shared()
{
    std::lock_guard<std::mutex> guard(sharedLock);
    if (!sharedBank)
        sharedBank = fromSettings();
    return sharedBank;
}

void setShared(std::shared_ptr<GpioInterface> gpio)
{
    std::lock_guard<std::mutex> guard(sharedLock);
    sharedBank = std::move(gpio);
}

}
