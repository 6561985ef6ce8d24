#include "platform/GpioLayer.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "platform/InMemoryGpio.h"
#include "util/DevicePath.h"

namespace gpioLayer {
namespace {

std::mutex sharedLock;
std::shared_ptr<GpioInterface> sharedBank;

void applyPinFile(InMemoryGpio& bank, const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    int lineNumber = 0;
    while (std::getline(file, line)) {
        ++lineNumber;
        const auto comment = line.find('#');
        if (comment != std::string::npos)
            line.erase(comment);
        std::istringstream fields(line);
        int pin = 0;
        std::string mode;
        int level = 0;
        if (!(fields >> pin)) {
            std::string rest;
            if (std::istringstream(line) >> rest)
                std::cout << "GPIO settings line " << lineNumber << " ignored: no pin number" << std::endl;
            continue;
        }
        if (!(fields >> mode >> level) || (level != 0 && level != 1)) {
            std::cout << "GPIO settings line " << lineNumber << " ignored: expected pin, mode and level 0 or 1"
                      << std::endl;
            continue;
        }
        bank.setPin(pin, mode, level);
    }
}

}

std::shared_ptr<InMemoryGpio> fromSettings()
{
    auto bank = std::make_shared<InMemoryGpio>();
    const char* preset = std::getenv("KESTRINE_IO_BOARD_TYPE");
    const std::string board = preset != nullptr ? preset : "";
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
    bank->setPin(33, "IN", 1);
    applyPinFile(*bank, devicePath("/etc/kestrine/gpio-pins"));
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
