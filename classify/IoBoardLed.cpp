/*
 * Drives the RGB status LED through a single timer thread. request() admits one operation at a
 * time under the lock, saves the pins' current colour and wakes run(). run() performs the
 * operation without the lock, writes the saved colour back, clears occupied and notifies anyone
 * waiting. The destructor sets stopping; with the default wait this cuts pauses and blinks short,
 * and run() exits once nothing is pending.
 */
#include "classify/IoBoardLed.h"

#include <exception>
#include <iostream>

#include "platform/GpioInterface.h"

IoBoardLed::IoBoardLed(GpioInterface& gpio, Wait wait) : gpio(gpio), wait(std::move(wait))
{
    // The thread starts in the constructor body, after every member it reads has been initialised.
    // The destructor joins it before those members are destroyed.
    timer = std::thread([this] { run(); });
}

IoBoardLed::~IoBoardLed()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // stopping is set under the lock so that run's wait predicate cannot miss it. An operation
        // still pending is taken anyway, but with the default wait its pauses end at once and
        // blinking stops, so the saved colour is written back before join returns.
        stopping = true;
    }
    changed.notify_all();
    timer.join();
}

bool IoBoardLed::changeColor(bool red, bool green, bool blue, int seconds)
{
    return request(Operation{false, {red ? 1 : 0, green ? 1 : 0, blue ? 1 : 0}, seconds});
}

bool IoBoardLed::blinkColor(bool red, bool green, bool blue)
{
    return request(Operation{true, {red ? 1 : 0, green ? 1 : 0, blue ? 1 : 0}, 0});
}

bool IoBoardLed::request(const Operation& operation)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // A refused request leaves pending and saved untouched, so the caller can try again after
        // waitUntilFree.
        if (occupied || stopping)
            return false;
        occupied = true;
        if (!saved)
            saved = Colour{gpio.digitalRead(colourPins[0]), gpio.digitalRead(colourPins[1]),
                           gpio.digitalRead(colourPins[2])};
        pending = operation;
    }
    changed.notify_all();
    return true;
}

int IoBoardLed::eventCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return occupied ? 1 : 0;
}

bool IoBoardLed::isOccupied() const
{
    std::lock_guard<std::mutex> guard(lock);
    return occupied;
}

std::optional<IoBoardLed::Colour> IoBoardLed::savedColour() const
{
    std::lock_guard<std::mutex> guard(lock);
    return saved;
}

void IoBoardLed::waitUntilFree() const
{
    std::unique_lock<std::mutex> guard(lock);
    // Woken by the notify_all that run sends after clearing occupied.
    changed.wait(guard, [this] { return !occupied; });
}

void IoBoardLed::writeColour(const Colour& colour)
{
    gpio.digitalWrite(commonPin, 0);
    for (std::size_t i = 0; i < colourPins.size(); ++i)
        gpio.digitalWrite(colourPins[i], colour[i]);
}

void IoBoardLed::pause(std::chrono::milliseconds duration)
{
    // An injected wait ignores stopping, so only the default wait is cut short by destruction.
    if (wait) {
        wait(duration);
        return;
    }
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, duration, [this] { return stopping; });
}

void IoBoardLed::perform(const Operation& operation)
{
    if (!operation.blink) {
        writeColour(operation.colour);
        if (operation.seconds > 0)
            pause(std::chrono::seconds(operation.seconds));
        return;
    }
    std::chrono::milliseconds elapsed{0};
    // Blink example: 3000 ms divided by 200 ms gives 15 passes. Odd passes are dark and even
    // passes show the colour, so pass 15 is dark just before the saved colour returns.
    for (int pass = 1; elapsed < blinkDuration; ++pass) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (stopping)
                return;
        }
        writeColour(pass % 2 == 1 ? Colour{0, 0, 0} : operation.colour);
        pause(blinkPass);
        elapsed += blinkPass;
    }
}

void IoBoardLed::run()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        // pending is checked before stopping, so a request that arrives just before destruction is
        // still carried out.
        changed.wait(guard, [this] { return stopping || pending.has_value(); });
        if (!pending && stopping)
            break;
        const Operation operation = *pending;
        pending.reset();
        // The lock is released while perform runs, so queries and the destructor are not blocked.
        // occupied stays true meanwhile, so new requests are refused.
        guard.unlock();
        try {
            perform(operation);
        } catch (const std::exception& error) {
            std::cout << "LED operation failed: " << error.what() << std::endl;
        }
        guard.lock();
        if (saved) {
            const Colour back = *saved;
            saved.reset();
            guard.unlock();
            writeColour(back);
            guard.lock();
        }
        // occupied is cleared only after the colour has been written back, so the next request
        // saves the restored colour.
        occupied = false;
        changed.notify_all();
    }
}
