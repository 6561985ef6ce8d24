#include <gtest/gtest.h>

#include <stdlib.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "params/ZoneTable.h"
#include "sim/DemoDevice.h"
#include "tests/support/AmqpBroker.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;
using testsupport::ProgramRun;

namespace {


std::string gridPoints(const std::vector<cv::Point>& line)
{
    std::string text;
    for (const cv::Point& point : line)
        text += (text.empty() ? "" : "|") + std::to_string(point.x) + "," + std::to_string(point.y);
    return text;
}

// The program on a rendered recording of three walkers, one after the other
// (stereo-sim's "spaced" scene: in, out, in), counting in multi-region mode
// with one region on the recording's line, beside a broker node of the
// test's own. The camera stand-in plays every frame as fast as they are
// analysed; the test follows the analysed frames on the program's output.
// The in-memory pin bank starts the board's button pin low and logs the
// levels the program writes (the status LED).
class StaffButtonRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { broker = std::make_unique<testsupport::AmqpBroker>(); }
    static void TearDownTestSuite() { broker.reset(); }

    static const demoDevice::Recording& recording() { return ProgramRun::recording("spaced", {640, 240}); }

    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(ProgramRun::programPath("kestrine"))) << "build the kestrine program first";
        ASSERT_EQ(2, recording().truthIn);
        ASSERT_EQ(1, recording().truthOut);
        ASSERT_TRUE(ProgramRun::prepare(recording(), {{"MultipleLineCounting", "1"}}));
        const std::vector<cv::Point> reversed(recording().line.rbegin(), recording().line.rend());
        testsupport::execSql(root.file("/home/pi/Kestrine/multiZone.db"),
                             sqlDatabase::ZoneTable().createStatement() + "DELETE FROM ZoneTable;" +
                                 "INSERT INTO ZoneTable (cameraId, zone, uTurnZone, inLine, inLine3D, outLine, "
                                 "outLine3D, exclusionLine, areaCountingZone, staffExclusionZone, queueCounterZone, "
                                 "queueHeadZone, crossQueueParent, crossQueueChild) VALUES ('1', '', '', '" +
                                 gridPoints(recording().line) + "', '', '" + gridPoints(reversed) +
                                 "', '', '', '', '', '', '', '', '');");
        broker->deleteQueue("kestrine-queue");
        root.writeFile("/etc/kestrine/gpio-pins", "33 IN 0\n");
        std::filesystem::create_directories(root.file("/run/kestrine"));
    }
    // The earlier program streams video on its standard output: its lines go to a file of their own.
    std::unique_ptr<ProgramRun> start(const std::string& which = "kestrine")
    {
        ProgramRun::Options options;
        options.program = which;
        options.environment = {{"KESTRINE_AMQP_PORT", std::to_string(broker->port())}};
        options.errorsApart = which != "kestrine";
        return std::make_unique<ProgramRun>(root, recording(), options);
    }

    // 5.6 s into the scene: the first walker has gone, the second is on its
    // way to the line, the third has not come yet.
    int pressFrame() const { return static_cast<int>(5.6 * recording().fps); }

    // Plays the rest of the recording after a press and stops the program.
    void playOutAndStop(ProgramRun& run)
    {
        ASSERT_TRUE(run.waitForOutput(ProgramRun::endLine, 120s)) << run.lines();
        ASSERT_TRUE(run.waitUntilAnalysed(recording().frameCount, 60s));
        EXPECT_GE(run.analysed() - pressFrame(), 20) << "the press came well before the end";
        stopWith130(run);
    }

    // Whether the program lit the red LED: pin 41 written high.
    bool redLedLit() const
    {
        const std::string written = "\n" + root.readFile("/run/kestrine/gpio-writes");
        return written.find("\n41 1\n") != std::string::npos;
    }

    static void stopWith130(ProgramRun& run)
    {
        const auto exit = run.stop(60s);
        ASSERT_TRUE(exit) << run.lines();
        EXPECT_TRUE(exit->exited) << "signal " << exit->status;
        EXPECT_EQ(130, exit->status) << run.lines();
        EXPECT_NE(std::string::npos, run.lines().find("\ndone\n")) << "torn down in order";
    }

    // (MetricID, PeopleTypeID) of every event row, in PeopleID order.
    std::vector<std::pair<int, int>> events()
    {
        std::vector<std::pair<int, int>> result;
        for (const auto& row : testsupport::queryRows(root.file("/home/pi/Kestrine/eventRaw.db"),
                                                      "SELECT MetricID, PeopleTypeID FROM EventRaw ORDER BY PeopleID;"))
            result.emplace_back(std::stoi(row[0]), std::stoi(row[1]));
        return result;
    }

    static inline std::unique_ptr<testsupport::AmqpBroker> broker;

    testsupport::TempRoot root;
};

TEST_F(StaffButtonRunTest, AButtonMessageWhileTheSecondWalkerApproachesCountsThatWalkerAsStaff)
{
    auto run = start();
    ASSERT_TRUE(run->waitForOutput("Consumer operation.", 120s)) << run->output();
    ASSERT_TRUE(run->waitUntilAnalysed(pressFrame(), 120s)) << run->output();
    broker->publish("kestrine-exchange", "kestrine.SEButton", R"({"button": "pressed"})");
    playOutAndStop(*run);

    EXPECT_EQ(events(), (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {1, 1}}))
        << "entry, staff exit, entry\n" << run->output().substr(0, 4000);
    EXPECT_TRUE(redLedLit()) << "the press blinks the red LED";
    const auto counts = broker->counts("kestrine-queue");
    EXPECT_EQ(0, counts.ready);
    EXPECT_EQ(0, counts.unacknowledged);
}

// The earlier program has no broker consumer; the board's button pin (33 on
// a board that is neither v6 nor v10a) is its source: the pin file raises it.
TEST_F(StaffButtonRunTest, APressOnTheBoardPinOfTheEarlierProgramCountsTheNextWalkerAsStaff)
{
    ASSERT_TRUE(std::filesystem::exists(ProgramRun::programPath("kestrine-earlier"))) << "build the earlier program first";
    auto run = start("kestrine-earlier");
    ASSERT_TRUE(run->waitUntilAnalysed(pressFrame(), 120s)) << run->lines();
    root.writeFile("/etc/kestrine/gpio-pins", "33 IN 1\n");
    playOutAndStop(*run);

    EXPECT_EQ(events(), (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {1, 1}}))
        << "entry, staff exit, entry\n" << run->lines().substr(0, 4000);
    EXPECT_TRUE(redLedLit()) << "the press blinks the red LED";
}

TEST_F(StaffButtonRunTest, WithoutAPressEveryWalkerIsCountedAsAPerson)
{
    auto run = start();
    ASSERT_TRUE(run->waitForOutput("Consumer operation.", 120s)) << run->output();
    ASSERT_TRUE(run->waitForOutput(ProgramRun::endLine, 120s)) << run->output();
    ASSERT_TRUE(run->waitUntilAnalysed(recording().frameCount, 60s));
    stopWith130(*run);
    EXPECT_EQ(events(), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {1, 1}}));
    EXPECT_FALSE(redLedLit());
}

}
