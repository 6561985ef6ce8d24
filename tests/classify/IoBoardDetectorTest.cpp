/*
 * Checks how the IO board type, accessories and kernel year are detected from a database row, pin
 * modes and levels, and the kernel version text. Each case lays out pins 12, 13 and 33 on an
 * in-memory bank and may write a cameraSetting table under a temporary root. It then calls detect.
 * The last test checks that GPIO_QZR_API handles run detection once per process and share one
 * board.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "classify/GPIO_QZR_API.h"
#include "classify/IoBoard.h"
#include "classify/IoBoardDetector.h"
#include "platform/GpioLayer.h"
#include "platform/InMemoryGpio.h"
#include "tests/support/TempRoot.h"

namespace {

// Two kernel version texts. The first leaves the decision to the pins; the second marks a v6 board
// by its year alone, even when no board's pins are laid.
const std::string kernel2023 = "#1613 SMP Thu Jan 5 12:01:26 GMT 2023";
const std::string kernel2016 = "#934 SMP Tue Nov 22 16:41:05 GMT 2016\n";

// The defaults describe a bank with no board: 12 and 13 are outputs at 0, and 33 reads 1.
struct Pins {
    std::string mode12 = "OUT", mode13 = "OUT";
    int level12 = 0, level13 = 0, level33 = 1;
};

// Pin layouts: v6 reads 12 and 13 high, v7 reads them low, and ALT0 on both gives v7 with both
// accessories.
const Pins v6Pins{"IN", "IN", 1, 1, 1};
const Pins v7Pins{"IN", "IN", 0, 0, 1};
const Pins alt0Pins{"ALT0", "ALT0", 0, 1, 0};
const Pins noBoardPins{};

class IoBoardDetectorTest : public ::testing::Test {
protected:
    void layPins(const Pins& pins)
    {
        gpio.setPin(12, pins.mode12, pins.level12);
        gpio.setPin(13, pins.mode13, pins.level13);
        gpio.setPin(33, "IN", pins.level33);
    }
    // A main database with a cameraSetting row 'IoBoard' (nullopt: the table without the row).
    static std::string databaseWith(const testsupport::TempRoot& where, const std::optional<std::string>& value)
    {
        where.writeFile("/home/pi/Kestrine/kestrine", "");
        // The file is created before the table, and nullopt stops after the table, so detection
        // finds the table but no IoBoard row.
        const std::string file = where.file("/home/pi/Kestrine/kestrine");
        testsupport::execSql(file, "CREATE TABLE IF NOT EXISTS cameraSetting (param TEXT, value TEXT);");
        if (value)
            testsupport::execSql(file, "INSERT INTO cameraSetting VALUES ('IoBoard', '" + *value + "');");
        return file;
    }

    testsupport::TempRoot root;
    InMemoryGpio gpio;
};

TEST_F(IoBoardDetectorTest, TheDatabaseRowDecidesBeforeThePins)
{
    struct Case {
        std::optional<std::string> row;
        Pins pins;
        int board;
    };
    // Recognised rows decide regardless of the pins (v10a→4, v8→2, v8a→3). Other values fall back
    // to the pins: v7 gives 1, no board gives 99, v6 gives 0.
    const std::vector<Case> cases = {
        {"v10a", v6Pins, 4}, {"v8", v7Pins, 2}, {"v8a", noBoardPins, 3},
        // Any other value, or no row, leaves the pins to decide.
        {"v9", v7Pins, 1},   {"", noBoardPins, 99}, {std::nullopt, v6Pins, 0},
    };
    for (const Case& c : cases) {
        // A new root for each case, so no row carries over from an earlier case.
        const testsupport::TempRoot caseRoot;
        layPins(c.pins);
        const auto found = IoBoardDetector::detect(gpio, kernel2023, databaseWith(caseRoot, c.row));
        EXPECT_EQ(c.board, found.boardType) << (c.row ? *c.row : "no row");
    }
}

TEST_F(IoBoardDetectorTest, PinsYearAndAccessories)
{
    struct Case {
        const char* name;
        Pins pins;
        std::string kernel;
        int board;
        std::vector<int> accessories;
    };
    const std::vector<Case> cases = {
        {"v6 whatever the year", v6Pins, kernel2023, 0, {}},
        {"v6 by its 2016 kernel", noBoardPins, kernel2016, 0, {}},
        {"v7 by low inputs", v7Pins, kernel2023, 1, {}},
        {"v7 with both accessories, in that order", alt0Pins, kernel2023, 1, {1, 0}},
        {"nothing matches", noBoardPins, "no year here", 99, {}},
    };
    for (const Case& c : cases) {
        layPins(c.pins);
        // No database file: it is reported, never created, and the pins decide.
        const std::string missing = root.file("/home/pi/Kestrine/kestrine");
        const auto found = IoBoardDetector::detect(gpio, c.kernel, missing);
        EXPECT_EQ(c.board, found.boardType) << c.name;
        EXPECT_EQ(c.accessories, found.accessories) << c.name;
        // Detection must not create the database file it was given.
        EXPECT_FALSE(root.exists("/home/pi/Kestrine/kestrine")) << c.name;
    }
}

TEST(IoBoardDetectorYearTest, YearOfTheKernelVersionText)
{
    EXPECT_EQ(2023, IoBoardDetector::yearOf(kernel2023));
    EXPECT_EQ(2016, IoBoardDetector::yearOf(kernel2016));
    EXPECT_EQ(std::nullopt, IoBoardDetector::yearOf("#1 SMP PREEMPT"));
    // The digits run into a longer number, so no year is read from them.
    EXPECT_EQ(std::nullopt, IoBoardDetector::yearOf("build 12016"));
    EXPECT_EQ(std::nullopt, IoBoardDetector::yearOf(""));

    InMemoryGpio gpio;
    // When no year can be read, detect reports unknownYear.
    EXPECT_EQ(IoBoardDetector::unknownYear, IoBoardDetector::detect(gpio, "#1 SMP PREEMPT", "").year);
}

TEST(IoBoardProcessTest, DetectionRunsOncePerProcessAndIsShared)
{
    testsupport::TempRoot root;
    auto bank = std::make_shared<InMemoryGpio>();
    bank->setPin(12, "IN", 0);
    bank->setPin(13, "IN", 0);
    // Installs the bank as the process-wide one and clears any board left by earlier tests; both
    // are reset at the end so later tests start clean.
    gpioLayer::setShared(bank);
    IoBoard::setProcess(nullptr);

    GPIO_QZR_API first;
    GPIO_QZR_API second;
    // Two handles, but only one setup of the pins.
    EXPECT_EQ(1, bank->setupCalls());
    EXPECT_EQ(GPIO_QZR_API::v7Board, first.getBoardType());
    EXPECT_EQ(&first.board(), &second.board());

    // The row written later is read on request and seen by every handle.
    root.writeFile("/home/pi/Kestrine/kestrine", "");
    testsupport::execSql(root.file("/home/pi/Kestrine/kestrine"),
                         "CREATE TABLE cameraSetting (param TEXT, value TEXT);"
                         "INSERT INTO cameraSetting VALUES ('IoBoard', 'v10a');");
    // Re-reading through one handle updates the shared board, which the other handle then reports.
    first.setBoardType();
    EXPECT_EQ(GPIO_QZR_API::v10aBoard, second.getBoardType());

    IoBoard::setProcess(nullptr);
    gpioLayer::setShared(nullptr);
}

}
