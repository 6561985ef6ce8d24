#pragma once

#include <functional>
#include <string>

// The pins of the device's IO board as the program reaches them: modes, levels,
// pull resistors and edge interrupts, in the board's pin numbering. Handlers
// registered for an edge run on a thread of the layer's own, never on the
// caller's; a handler must return quickly.
class GpioInterface {
public:
    enum class Mode { input, output };
    enum class Pull { off, down, up };
    // Edge codes as the trackers pass them.
    static constexpr int edgeFalling = 1;
    static constexpr int edgeRising = 2;
    static constexpr int edgeBoth = 3;

    virtual ~GpioInterface() = default;

    // Prepares the pin bank; 0 on success. Repeated calls are harmless.
    virtual int setup() = 0;
    virtual void pinMode(int pin, Mode mode) = 0;
    // The pin's function as the board reports it: "IN", "OUT", "ALT0", ...
    virtual std::string pinModeName(int pin) const = 0;
    // 0 or 1.
    virtual int digitalRead(int pin) const = 0;
    virtual void digitalWrite(int pin, int level) = 0;
    virtual void pullUpDnControl(int pin, Pull pull) = 0;
    // Calls `handler` on the interrupt thread at every matching edge of the
    // pin; replaces an earlier handler of the pin. False for an unknown edge code.
    virtual bool registerInterrupt(int pin, int edge, std::function<void()> handler) = 0;
};
