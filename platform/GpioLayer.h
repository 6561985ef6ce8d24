#pragma once

#include <memory>
#include <string>

class GpioInterface;
class InMemoryGpio;

// The process's pin bank. This build has no board driver, so the bank is an
// in-memory one, laid out once from the development settings:
// - KESTRINE_IO_BOARD_TYPE chooses the pins the board-detection pins show:
//   "0" pins 12 and 13 inputs reading high (a v6 board), "1" both inputs
//   reading low (a v7 board); anything else, or unset, pins that match no
//   board (the board type then comes from the cameraSetting row alone);
// - the file "/etc/kestrine/gpio-pins" (a device path) may set further pins,
//   one per line: pin number, mode name and level ("33 IN 0"); "#" starts a
//   comment. A line changed while the program runs changes its pin; a
//   changed input level raises the pin's edge (a button press from outside);
// - the levels the program writes (the status LED) are appended to the file
//   "/run/kestrine/gpio-writes" (a device path), one "pin level" a line,
//   when its folder exists.
namespace gpioLayer {

// The shared bank, made on first use.
std::shared_ptr<GpioInterface> shared();
// Replaces the shared bank (tests); null makes the next shared() lay it out again.
void setShared(std::shared_ptr<GpioInterface> gpio);
// Lays out a bank from the settings above.
std::shared_ptr<InMemoryGpio> fromSettings();

}
