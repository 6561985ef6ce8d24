/*
 * Checks that gpioLayer::fromSettings picks pin 12's mode and level from the
 * KESTRINE_IO_BOARD_TYPE preset, and then applies the pin file under the test root to pins 33, 13
 * and 14. It also checks that the trailing note, the comment line and the malformed line leave
 * those pins as listed, with pin 14 expected to read 0 despite its level of 7.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/GpioLayer.h"
#include "platform/InMemoryGpio.h"
#include "tests/support/TempRoot.h"

namespace {

TEST(GpioLayerTest, BoardPresetAndPinFileUnderTheRoot)
{
    testsupport::TempRoot root;
    root.writeFile("/etc/kestrine/gpio-pins", "# accessory on 33\n33 IN 0\n13 ALT0 1 # trailing note\n"
                                              "bad line\n14 OUT 7\n");
    struct Case {
        const char* preset;
        std::string mode12;
        int level12;
    };
    // The presets "0" and "1" give an input on pin 12 at different levels, while an empty preset
    // and "v8" both fall through to an output at 0.
    for (const Case& c : {Case{"0", "IN", 1}, Case{"1", "IN", 0}, Case{"", "OUT", 0}, Case{"v8", "OUT", 0}}) {
        setenv("KESTRINE_IO_BOARD_TYPE", c.preset, 1);
        const auto bank = gpioLayer::fromSettings();
        EXPECT_EQ(c.mode12, bank->pinModeName(12)) << c.preset;
        EXPECT_EQ(c.level12, bank->digitalRead(12)) << c.preset;
        EXPECT_EQ(0, bank->digitalRead(33)) << c.preset;
        EXPECT_EQ("ALT0", bank->pinModeName(13)) << c.preset;
        EXPECT_EQ(0, bank->digitalRead(14)) << c.preset;
    }
    // The variable is removed so that tests run later in the same process don't inherit the last
    // preset.
    unsetenv("KESTRINE_IO_BOARD_TYPE");
}

}
