/*
 * Checks AlarmPlayer against a script that sleeps for a minute. play blocks until its child ends,
 * so it runs on an async thread. A second play while one runs is refused, and stop ends only the
 * child the player started. A missing player or sound file makes play return false with nothing
 * running.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/AlarmPlayer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

namespace {

// A stand-in player: a script that plays "forever" until it is stopped.
class AlarmPlayerTest : public ::testing::Test {
protected:
    AlarmPlayerTest()
    {
        // exec makes the started process sleep itself, so signals sent to the child reach the
        // sleeping program directly.
        root.writeFile("/player", "#!/bin/sh\nexec sleep 60\n");
        chmod(root.file("/player").c_str(), 0755);
        root.writeFile("/alarm.mp3", "sound");
    }
    testsupport::TempRoot root;
};

TEST_F(AlarmPlayerTest, StopEndsOnlyTheChildItStarted)
{
    // Another program of the same kind, not ours.
    testsupport::ChildProcess other({"/bin/sleep", "60"}, {}, root.file("/other.txt"));
    AlarmPlayer player(root.file("/player"));
    // The program name is the last component of the player path.
    EXPECT_EQ("player", player.programName());

    auto played = std::async(std::launch::async, [&] { return player.play(root.file("/alarm.mp3")); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return player.isPlaying(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(player.play(root.file("/alarm.mp3")));  // one alarm at a time
    // stop is retried until it reports success or 10 seconds pass.
    ASSERT_TRUE(testsupport::waitUntil([&] { return player.stop(); }, std::chrono::seconds(10)));

    ASSERT_EQ(std::future_status::ready, played.wait_for(std::chrono::seconds(10)));
    // play returns false when its child was ended by stop.
    EXPECT_FALSE(played.get());  // ended by the stop, not by itself
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(player.stop());
    // Signal 0 only checks that the other process still exists.
    EXPECT_EQ(0, kill(other.pid(), 0));
}

TEST_F(AlarmPlayerTest, MissingPlayerOrSoundFileIsReportedAndNothingRuns)
{
    AlarmPlayer missingPlayer(root.file("/no-such-player"));
    EXPECT_FALSE(missingPlayer.play(root.file("/alarm.mp3")));
    EXPECT_FALSE(missingPlayer.isPlaying());

    AlarmPlayer player(root.file("/player"));
    EXPECT_FALSE(player.play(root.file("/no-such.mp3")));
    EXPECT_FALSE(player.isPlaying());
}

}
