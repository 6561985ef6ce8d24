#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "classify/GPIO_QZR_API.h"
#include "classify/IoBoard.h"
#include "classify/StaffCallBoard.h"
#include "platform/InMemoryGpio.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"
#include "tracking/VipCallButton.h"

namespace {

using tckPpl::VipCallButton;

// A v7 board with a device on pin 33 (the call button), in memory, whose
// alarm player is a script that plays until it is stopped.
class StaffCallBoardTest : public ::testing::Test {
protected:
    StaffCallBoardTest()
    {
        VipCallButton::resetForTesting();
        gpio->setPin(12, "IN", 0);
        gpio->setPin(13, "IN", 0);
        gpio->setPin(33, "IN", 0);
        root.writeFile("/player", "#!/bin/sh\nexec sleep 60\n");
        chmod(root.file("/player").c_str(), 0755);
        root.writeFile(GPIO_QZR_API::alarmFile, "sound");
    }
    ~StaffCallBoardTest() override { VipCallButton::resetForTesting(); }

    void pressCallButton()
    {
        gpio->setInputLevel(33, 1);
        gpio->setInputLevel(33, 0);
        gpio->waitForInterrupts();
    }

    testsupport::TempRoot root;
    std::shared_ptr<InMemoryGpio> gpio = std::make_shared<InMemoryGpio>();
};

// The call button on pin 33 reaches the VIP button state on the interrupt
// thread; the alarm is the board's own player child, stopped by an answer.
TEST_F(StaffCallBoardTest, CallButtonAndAlarmGoThroughTheBoard)
{
    auto board = std::make_shared<StaffCallBoard>(GPIO_QZR_API(std::make_shared<IoBoard>(
        IoBoard::Setup{gpio, "", "", [](std::chrono::milliseconds) {}, root.file("/player")})));
    EXPECT_EQ(board->boardType(), GPIO_QZR_API::v7Board);
    ASSERT_TRUE(board->hasCallButton());
    int tracker = 0;
    VipCallButton::bind(&tracker, board);

    pressCallButton();
    EXPECT_TRUE(VipCallButton::waitingForStaff.load()) << "no alarm: a staff announcement";
    EXPECT_EQ(VipCallButton::takeAnswers(&tracker), 0);

    VipCallButton::isCallingStaff = true;
    auto alarm = std::async(std::launch::async, [&] { return board->playAlarm(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return board->isAlarmPlaying(); }, std::chrono::seconds(10)));
    pressCallButton();
    EXPECT_EQ(alarm.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the answer stops the alarm";
    EXPECT_FALSE(board->isAlarmPlaying());
    EXPECT_EQ(VipCallButton::takeAnswers(&tracker), 1);

    // Unbound, a press does nothing.
    VipCallButton::unbind(&tracker);
    VipCallButton::waitingForStaff = false;
    VipCallButton::isCallingStaff = false;
    pressCallButton();
    EXPECT_FALSE(VipCallButton::waitingForStaff.load());
}

}
