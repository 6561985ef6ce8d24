/*
 * Tests the IO board LED's blink, steady colour and busy refusal against an in-memory pin bank and
 * a fake clock. The fixture's wait function advances now instead of sleeping, and the write
 * observer stamps each pin write with now. colours() rebuilds the timeline from these writes. Pin
 * 40 is written low before each colour, and the colour follows on pins 41, 42 and 43 as red, green
 * and blue.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "classify/IoBoardLed.h"
#include "platform/InMemoryGpio.h"

namespace {

using std::chrono::milliseconds;

// The LED on an in-memory pin bank with a clock of the test's own: every wait
// of the LED's timer thread moves the clock on at once, and every pin write
// is recorded with the clock's time. `duringWait` runs inside the first wait,
// as a request from another thread arriving while the LED is held would.
class IoBoardLedTest : public ::testing::Test {
protected:
    struct Write {
        long long at;
        int pin;
        int level;
    };

    // Pins 41 to 43 start as blue, the colour the LED must return to.
    IoBoardLedTest()
    {
        // The colour shown before: blue.
        gpio.setPin(41, "OUT", 0);
        gpio.setPin(42, "OUT", 0);
        gpio.setPin(43, "OUT", 1);
        // Writes can come from the LED's timer thread, so they are recorded under the lock.
        gpio.setWriteObserver([this](int pin, int level) {
            std::lock_guard<std::mutex> guard(lock);
            writes.push_back({now, pin, level});
        });
        // The hook is swapped out under the lock so it runs only once. It runs outside the lock
        // because it calls back into the LED, whose pin writes take the same lock.
        led = std::make_unique<IoBoardLed>(gpio, [this](milliseconds duration) {
            std::function<void()> hook;
            {
                std::lock_guard<std::mutex> guard(lock);
                std::swap(hook, duringWait);
            }
            if (hook)
                hook();
            std::lock_guard<std::mutex> guard(lock);
            now += duration.count();
        });
    }

    // The colour (red, green, blue) written at each time, in order of time.
    std::vector<std::pair<long long, std::vector<int>>> colours()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::pair<long long, std::vector<int>>> result;
        // Requiring i + 3 < size makes sure the three colour writes after a pin-40 write exist.
        for (std::size_t i = 0; i + 3 < writes.size(); ++i) {
            if (writes[i].pin != 40)
                continue;
            EXPECT_EQ(0, writes[i].level);
            result.push_back({writes[i + 1].at, {writes[i + 1].level, writes[i + 2].level, writes[i + 3].level}});
        }
        return result;
    }

    InMemoryGpio gpio;
    std::mutex lock;
    long long now = 0;
    std::vector<Write> writes;
    std::function<void()> duringWait;
    std::unique_ptr<IoBoardLed> led;
};

TEST_F(IoBoardLedTest, BlinkLastsThreeSecondsStartsDarkAndRestoresTheColour)
{
    ASSERT_TRUE(led->blinkColor(true, false, false));
    led->waitUntilFree();

    const auto shown = colours();
    // Fifteen 200 ms steps alternate dark and red from time 0, then blue returns at 3000.
    ASSERT_EQ(16U, shown.size());
    for (std::size_t pass = 0; pass < 15; ++pass) {
        EXPECT_EQ(static_cast<long long>(pass) * 200, shown[pass].first);
        EXPECT_EQ((pass % 2 == 0 ? std::vector<int>{0, 0, 0} : std::vector<int>{1, 0, 0}), shown[pass].second);
    }
    EXPECT_EQ(3000, shown.back().first);
    EXPECT_EQ((std::vector<int>{0, 0, 1}), shown.back().second);
    // After the blink, no event is pending and no saved colour remains.
    EXPECT_EQ(0, led->eventCount());
    EXPECT_FALSE(led->savedColour());
}

TEST_F(IoBoardLedTest, SteadyColourHoldsItsSecondsOrRestoresAtOnce)
{
    // Five seconds: red at 0, and blue again at 5000.
    ASSERT_TRUE(led->changeColor(true, false, false, 5));
    led->waitUntilFree();
    auto shown = colours();
    ASSERT_EQ(2U, shown.size());
    EXPECT_EQ((std::vector<int>{1, 0, 0}), shown[0].second);
    EXPECT_EQ(5000, shown[1].first);
    EXPECT_EQ((std::vector<int>{0, 0, 1}), shown[1].second);

    // A negative duration restores blue at the same instant green is shown.
    ASSERT_TRUE(led->changeColor(false, true, false, -1));
    led->waitUntilFree();
    shown = colours();
    ASSERT_EQ(4U, shown.size());
    EXPECT_EQ((std::vector<int>{0, 1, 0}), shown[2].second);
    EXPECT_EQ(shown[2].first, shown[3].first);
    EXPECT_EQ((std::vector<int>{0, 0, 1}), shown[3].second);
}

TEST_F(IoBoardLedTest, RequestsWhileTheLedIsHeldAreRefusedAndLoseNothing)
{
    bool secondBlink = true;
    bool steady = true;
    // Runs inside the blink's first wait, while the LED is held: both requests are refused while
    // eventCount reads 1.
    duringWait = [&] {
        secondBlink = led->blinkColor(false, true, false);
        steady = led->changeColor(true, true, true, 5);
        EXPECT_EQ(1, led->eventCount());
    };
    ASSERT_TRUE(led->blinkColor(true, false, false));
    led->waitUntilFree();

    EXPECT_FALSE(secondBlink);
    EXPECT_FALSE(steady);
    EXPECT_EQ(0, led->eventCount());
    EXPECT_FALSE(led->savedColour());
    const auto shown = colours();
    ASSERT_EQ(16U, shown.size());
    EXPECT_EQ(3000, shown.back().first);
    EXPECT_EQ((std::vector<int>{0, 0, 1}), shown.back().second);
    // The pins end on blue, so neither refused request reached them.
    EXPECT_EQ(0, gpio.digitalRead(41));
    EXPECT_EQ(1, gpio.digitalRead(43));

    // The LED takes the next request once free.
    EXPECT_TRUE(led->changeColor(false, true, false, 1));
    led->waitUntilFree();
}

TEST(IoBoardLedRealClockTest, DestructionCutsAHeldColourShortAndRestoresIt)
{
    InMemoryGpio gpio;
    gpio.setPin(42, "OUT", 1);
    {
        // With the real clock, a one-hour colour would hold the LED for that long. Leaving the
        // scope must end it early and restore the earlier green.
        IoBoardLed led(gpio);
        ASSERT_TRUE(led.changeColor(true, false, false, 3600));
        EXPECT_TRUE(led.isOccupied());
    }
    EXPECT_EQ(0, gpio.digitalRead(41));
    EXPECT_EQ(1, gpio.digitalRead(42));
}

}
