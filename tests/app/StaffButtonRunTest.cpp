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
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

using testsupport::occurrences;

const std::string program = std::string(KESTRINE_BINARY_DIR) + "/kestrine";
const std::string earlierProgram = std::string(KESTRINE_BINARY_DIR) + "/kestrine-earlier";
const std::string analysedLine = "Analyze duration: ";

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
    static void SetUpTestSuite()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrine-button-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        recordingFolder = pattern;
        stereoSim::SceneRecordingWriter::Settings settings;
        settings.outputFolder = recordingFolder + "/spaced";
        settings.scene = "spaced";
        settings.render.frameSize = {640, 240};
        recording = std::make_unique<demoDevice::Recording>(demoDevice::renderOrReuse(settings));
        broker = std::make_unique<testsupport::AmqpBroker>();
    }
    static void TearDownTestSuite()
    {
        broker.reset();
        recording.reset();
        std::filesystem::remove_all(recordingFolder);
    }

    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(program)) << "build the kestrine program first";
        ASSERT_NE(nullptr, recording);
        ASSERT_EQ(2, recording->truthIn);
        ASSERT_EQ(1, recording->truthOut);
        const auto prepared = demoDevice::prepareRoot(*recording, {{"MultipleLineCounting", "1"}});
        ASSERT_TRUE(prepared.ok()) << prepared.errors.front();
        const std::vector<cv::Point> reversed(recording->line.rbegin(), recording->line.rend());
        testsupport::execSql(root.file("/home/pi/Kestrine/multiZone.db"),
                             sqlDatabase::ZoneTable().createStatement() + "DELETE FROM ZoneTable;" +
                                 "INSERT INTO ZoneTable (cameraId, zone, uTurnZone, inLine, inLine3D, outLine, "
                                 "outLine3D, exclusionLine, areaCountingZone, staffExclusionZone, queueCounterZone, "
                                 "queueHeadZone, crossQueueParent, crossQueueChild) VALUES ('1', '', '', '" +
                                 gridPoints(recording->line) + "', '', '" + gridPoints(reversed) +
                                 "', '', '', '', '', '', '', '', '');");
        broker->deleteQueue("kestrine-queue");
        root.writeFile("/etc/kestrine/gpio-pins", "33 IN 0\n");
        std::filesystem::create_directories(root.file("/run/kestrine"));
    }
    void TearDown() override
    {
        std::filesystem::remove(outputFile);
        std::filesystem::remove(errorFile);
    }

    // The earlier program streams video on its standard output: its lines go to a file of their own.
    std::unique_ptr<ChildProcess> start(const std::string& which = program)
    {
        const std::map<std::string, std::string> environment{
            {"KESTRINE_ROOT", root.path()},
            {"KESTRINE_CAMERA_SOURCE", recording->video},
            {"KESTRINE_CAMERA_PACING", "fast"},
            {"KESTRINE_CAMERA_LOOP", "0"},
            {"KESTRINE_IO_BOARD_TYPE", ""},
            {"KESTRINE_LIVE_VIEW_PORT", std::to_string(testsupport::freeLoopbackPort())},
            {"KESTRINE_WEB_API_PORT", std::to_string(testsupport::freeLoopbackPort())},
            {"KESTRINE_AMQP_PORT", std::to_string(broker->port())},
        };
        return std::make_unique<ChildProcess>(std::vector<std::string>{which, "--verbose"}, environment, outputFile,
                                              which == program ? "" : errorFile);
    }

    static std::string lines(ChildProcess& child) { return child.output() + child.errorOutput(); }
    int analysed(ChildProcess& child) { return occurrences(lines(child), analysedLine); }

    // 5.6 s into the scene: the first walker has gone, the second is on its
    // way to the line, the third has not come yet.
    int pressFrame() const { return static_cast<int>(5.6 * recording->fps); }

    // Plays the rest of the recording after a press and stops the program.
    void playOutAndStop(ChildProcess& child)
    {
        ASSERT_TRUE(child.waitForOutput("end of the frame source", 120s)) << lines(child);
        ASSERT_TRUE(testsupport::waitUntil([&] { return analysed(child) >= recording->frameCount; }, 60s));
        EXPECT_GE(analysed(child) - pressFrame(), 20) << "the press came well before the end";
        stopWith130(child);
    }

    // Whether the program lit the red LED: pin 41 written high.
    bool redLedLit() const
    {
        const std::string written = "\n" + root.readFile("/run/kestrine/gpio-writes");
        return written.find("\n41 1\n") != std::string::npos;
    }

    static void stopWith130(ChildProcess& child)
    {
        child.signal(SIGTERM);
        const auto exit = child.wait(60s);
        ASSERT_TRUE(exit) << lines(child);
        EXPECT_TRUE(exit->exited) << "signal " << exit->status;
        EXPECT_EQ(130, exit->status) << lines(child);
        EXPECT_NE(std::string::npos, lines(child).find("\ndone\n")) << "torn down in order";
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

    static inline std::string recordingFolder;
    static inline std::unique_ptr<demoDevice::Recording> recording;
    static inline std::unique_ptr<testsupport::AmqpBroker> broker;

    testsupport::TempRoot root;
    const std::string outputFile = root.path() + "-kestrine.txt";
    const std::string errorFile = root.path() + "-kestrine-errors.txt";
};

TEST_F(StaffButtonRunTest, AButtonMessageWhileTheSecondWalkerApproachesCountsThatWalkerAsStaff)
{
    auto child = start();
    ASSERT_TRUE(child->waitForOutput("Consumer operation.", 120s)) << child->output();
    ASSERT_TRUE(testsupport::waitUntil([&] { return analysed(*child) >= pressFrame(); }, 120s)) << child->output();
    broker->publish("kestrine-exchange", "kestrine.SEButton", R"({"button": "pressed"})");
    playOutAndStop(*child);

    EXPECT_EQ(events(), (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {1, 1}}))
        << "entry, staff exit, entry\n" << child->output().substr(0, 4000);
    EXPECT_TRUE(redLedLit()) << "the press blinks the red LED";
    const auto counts = broker->counts("kestrine-queue");
    EXPECT_EQ(0, counts.ready);
    EXPECT_EQ(0, counts.unacknowledged);
}

// The earlier program has no broker consumer; the board's button pin (33 on
// a board that is neither v6 nor v10a) is its source: the pin file raises it.
TEST_F(StaffButtonRunTest, APressOnTheBoardPinOfTheEarlierProgramCountsTheNextWalkerAsStaff)
{
    ASSERT_TRUE(std::filesystem::exists(earlierProgram)) << "build the earlier program first";
    auto child = start(earlierProgram);
    ASSERT_TRUE(testsupport::waitUntil([&] { return analysed(*child) >= pressFrame(); }, 120s)) << lines(*child);
    root.writeFile("/etc/kestrine/gpio-pins", "33 IN 1\n");
    playOutAndStop(*child);

    EXPECT_EQ(events(), (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {1, 1}}))
        << "entry, staff exit, entry\n" << lines(*child).substr(0, 4000);
    EXPECT_TRUE(redLedLit()) << "the press blinks the red LED";
}

TEST_F(StaffButtonRunTest, WithoutAPressEveryWalkerIsCountedAsAPerson)
{
    auto child = start();
    ASSERT_TRUE(child->waitForOutput("Consumer operation.", 120s)) << child->output();
    ASSERT_TRUE(child->waitForOutput("end of the frame source", 120s)) << child->output();
    ASSERT_TRUE(testsupport::waitUntil([&] { return analysed(*child) >= recording->frameCount; }, 60s));
    stopWith130(*child);
    EXPECT_EQ(events(), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {1, 1}}));
    EXPECT_FALSE(redLedLit());
}

}
