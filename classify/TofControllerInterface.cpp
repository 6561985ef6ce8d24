/*
 * Powers the time-of-flight sensor on construction by driving the board's enable pin to the active
 * level and checking that the pin reads that level back.
 */
#include "classify/TofControllerInterface.h"

#include <iostream>

#include "platform/GpioInterface.h"

TofControllerInterface::TofControllerInterface(GPIO_QZR_API ioBoard, tofSensorLayer::Wait wait)
    : board(std::move(ioBoard))
{
    // An empty wait function means a real sleep of powerSettle (2 s) after each attempt.
    if (!wait)
        wait = tofSensorLayer::sleepFor;
    GpioInterface& gpio = board.gpio();
    gpio.setup();
    const bool v10a = board.getBoardType() == GPIO_QZR_API::v10aBoard;
    const int pin = v10a ? 14 : 42;
    const int enabled = v10a ? 0 : 1;
    // The loop stops at the first attempt whose readback matches; after three misses construction
    // goes on with pinConfigured false.
    for (int attempt = 0; attempt < 3 && !pinConfigured; ++attempt) {
        std::cout << "[INFO] Configuring GPIO pin for TOF sensor..." << std::endl;
        gpio.pinMode(pin, GpioInterface::Mode::output);
        gpio.digitalWrite(pin, enabled);
        wait(powerSettle);
        pinConfigured = gpio.digitalRead(pin) == enabled;
    }
    if (pinConfigured)
        std::cout << "[INFO] Successfully set pin configuration for TOF sensor" << std::endl;
    else
        std::cout << "[WARNING] Fail to set pin configuration for TOF sensor" << std::endl;
}

TofControllerInterface::~TofControllerInterface() = default;
