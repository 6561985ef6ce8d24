#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/PinFileGpio.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

// A line changed while the bank lives: an input's level change raises its
// edge, other lines set their pin; unchanged lines leave what the program set.
TEST(PinFileGpioTest, ChangedLinesReachThePinsAndWritesAreLogged)
{
    testsupport::TempRoot root;
    root.writeFile("/pins", "33 IN 0\n40 OUT 1\n");
    PinFileGpio bank(root.file("/pins"), root.file("/log/writes"), 10ms);
    bank.applyFile();
    EXPECT_EQ(0, bank.digitalRead(33));
    int presses = 0;
    ASSERT_TRUE(bank.registerInterrupt(33, GpioInterface::edgeRising, [&presses] { ++presses; }));
    bank.digitalWrite(40, 0);
    EXPECT_FALSE(std::filesystem::exists(root.file("/log/writes"))) << "no folder: no log";

    std::filesystem::create_directories(root.file("/log"));
    root.writeFile("/pins", "33 IN 1\n40 OUT 1\n13 ALT0 1\n");
    // Pin 33 is the last changed line applied.
    ASSERT_TRUE(testsupport::waitUntil([&] { return bank.digitalRead(33) == 1; }, 5s));
    bank.waitForInterrupts();
    EXPECT_EQ(1, presses);
    EXPECT_EQ("ALT0", bank.pinModeName(13));
    EXPECT_EQ(0, bank.digitalRead(40)) << "an unchanged line keeps the program's level";

    bank.digitalWrite(41, 1);
    bank.digitalWrite(41, 0);
    EXPECT_EQ("41 1\n41 0\n", root.readFile("/log/writes"));
}

}
