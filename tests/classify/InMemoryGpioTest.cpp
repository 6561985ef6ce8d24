/*
 * Tests how the in-memory GPIO bank delivers interrupts, and the path from a board button to a
 * bounded press queue. Level changes raise edges whose handlers run on a thread other than the
 * caller's. Each test calls waitForInterrupts before checking handler effects, so every edge
 * raised so far has been handled by then.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "classify/GPIO_QZR_API.h"
#include "classify/IoBoard.h"
#include "platform/ButtonPressQueue.h"
#include "platform/InMemoryGpio.h"

namespace {

TEST(InMemoryGpioTest, EdgesReachTheirHandlerOnTheInterruptThread)
{
    InMemoryGpio gpio;
    gpio.setPin(12, "IN", 1);
    gpio.setPin(33, "IN", 0);
    std::atomic<int> falling{0};
    std::atomic<int> rising{0};
    std::thread::id handlerThread;
    ASSERT_TRUE(gpio.registerInterrupt(12, GpioInterface::edgeFalling, [&] { ++falling; }));
    ASSERT_TRUE(gpio.registerInterrupt(33, GpioInterface::edgeRising, [&] {
        handlerThread = std::this_thread::get_id();
        ++rising;
    }));
    // 7 is not an accepted edge mode, so registration fails.
    EXPECT_FALSE(gpio.registerInterrupt(13, 7, [] {}));

    gpio.setInputLevel(12, 0);  // falling: handled
    // Writing the same level again raises no edge.
    gpio.setInputLevel(12, 0);  // no edge
    gpio.setInputLevel(12, 1);  // rising: not asked for
    gpio.setInputLevel(33, 1);  // rising: handled
    gpio.setInputLevel(33, 0);
    gpio.waitForInterrupts();

    EXPECT_EQ(1, falling.load());
    EXPECT_EQ(1, rising.load());
    EXPECT_NE(std::this_thread::get_id(), handlerThread);
}

TEST(InMemoryGpioTest, AHandlerThatThrowsLeavesTheInterruptThreadRunning)
{
    InMemoryGpio gpio;
    std::atomic<int> calls{0};
    ASSERT_TRUE(gpio.registerInterrupt(12, GpioInterface::edgeBoth, [&] {
        ++calls;
        throw std::runtime_error("handler fault");
    }));
    // Two edges, and the second is still handled after the first handler threw.
    gpio.setInputLevel(12, 1);
    gpio.setInputLevel(12, 0);
    gpio.waitForInterrupts();
    EXPECT_EQ(2, calls.load());
}

// A board button posts to a press queue that the analysis side drains; a
// bouncing button cannot pile up more presses than the queue's limit.
TEST(InMemoryGpioTest, ButtonPressesQueueForTheAnalysisSide)
{
    auto gpio = std::make_shared<InMemoryGpio>();
    // The sleep function returns at once, so the board never waits in tests.
    auto board = std::make_shared<IoBoard>(IoBoard::Setup{gpio, "", "", [](std::chrono::milliseconds) {}, "mpg123"});
    GPIO_QZR_API api(board);
    // The queue holds at most three presses.
    ButtonPressQueue presses(3);
    ASSERT_TRUE(api.register_GPIO_PIN_CallBack(12, GpioInterface::edgeRising, presses));

    // take returns how many presses are waiting and clears them, as the 1-then-0 sequence below
    // shows.
    EXPECT_EQ(0, presses.take());
    gpio->setInputLevel(12, 1);
    gpio->setInputLevel(12, 0);
    gpio->waitForInterrupts();
    EXPECT_EQ(1, presses.take());
    EXPECT_EQ(0, presses.take());

    for (int i = 0; i < 5; ++i) {
        gpio->setInputLevel(12, 1);
        gpio->setInputLevel(12, 0);
    }
    gpio->waitForInterrupts();
    // Five presses arrive, but the count is capped at the queue's limit of three.
    EXPECT_EQ(3, presses.take());
}

}
