#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class GpioInterface;

// The board's RGB status LED (pin 40 common, driven low before a colour;
// pins 41, 42, 43 red, green, blue). One operation holds the LED at a time: a
// steady colour for some seconds, or a 3 s blink (200 ms per pass, the first
// pass dark). A request while the LED is held is refused and changes nothing.
// The colour shown before the first operation is saved and put back when the
// operation ends.
//
// Requests return at once; the operation runs on the LED's own timer thread,
// so a button handler never waits for the LED. All bookkeeping is under one
// lock.
class IoBoardLed {
public:
    using Colour = std::array<int, 3>;
    // Waits the given time on the timer thread; tests inject a clock of their own.
    using Wait = std::function<void(std::chrono::milliseconds)>;

    static constexpr int commonPin = 40;
    static constexpr std::array<int, 3> colourPins{41, 42, 43};
    static constexpr std::chrono::milliseconds blinkDuration{3000};
    static constexpr std::chrono::milliseconds blinkPass{200};

    // An empty wait sleeps for real (and is cut short by destruction).
    IoBoardLed(GpioInterface& gpio, Wait wait = {});
    // Ends a running operation early, puts the saved colour back and joins the timer thread.
    ~IoBoardLed();
    IoBoardLed(const IoBoardLed&) = delete;
    IoBoardLed& operator=(const IoBoardLed&) = delete;

    // Steady colour for `seconds` (-1: no hold, the saved colour returns at once).
    // False when refused.
    bool changeColor(bool red, bool green, bool blue, int seconds);
    bool blinkColor(bool red, bool green, bool blue);

    // Operations in progress: 0 or 1.
    int eventCount() const;
    bool isOccupied() const;
    std::optional<Colour> savedColour() const;
    // Blocks until no operation holds the LED.
    void waitUntilFree() const;

private:
    struct Operation {
        bool blink = false;
        Colour colour{};
        int seconds = 0;
    };

    bool request(const Operation& operation);
    void run();
    void perform(const Operation& operation);
    void writeColour(const Colour& colour);
    void pause(std::chrono::milliseconds duration);

    GpioInterface& gpio;
    Wait wait;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::optional<Operation> pending;
    std::optional<Colour> saved;
    bool occupied = false;
    bool stopping = false;
    std::thread timer;
};
