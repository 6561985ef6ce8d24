#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "sim/DemoDevice.h"
#include "tests/support/MjpegViewer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;
using testsupport::ProgramRun;

namespace {

using testsupport::occurrences;

// Start-up, playing and teardown of a sanitised build take seconds; these
// bounds only catch a hang.
constexpr auto playTimeout = 120s;
constexpr auto drainTimeout = 60s;

const std::string handedLine = "Current image processing queue size: ";

// A viewer that reads its stream on its own thread until the stream ends,
// keeping the size and channel count of every picture it decoded.
class ReadingViewer {
public:
    ReadingViewer(int port, const std::string& path) : viewer(port)
    {
        requested = viewer.request(path);
        if (requested)
            reader = std::thread([this] {
                for (cv::Mat picture = viewer.readPart(); !picture.empty(); picture = viewer.readPart())
                    pictures.emplace_back(picture.size(), picture.channels());
            });
    }
    // After the stream ended.
    std::vector<std::pair<cv::Size, int>> join()
    {
        if (reader.joinable())
            reader.join();
        return pictures;
    }
    ~ReadingViewer() { join(); }

    bool requested = false;

private:
    testsupport::MjpegViewer viewer;
    std::thread reader;
    std::vector<std::pair<cv::Size, int>> pictures;
};

// The program as the device runs it, on a device root prepared like the run
// command's with a rendered recording of people crossing the counting line
// (a short part of stereo-sim's "crossing" scene: one person in, one out).
// The camera stand-in plays it as fast as the frame road takes frames, so
// every frame reaches the analyzer and a run gives the same counts each time.
class EndToEndRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(ProgramRun::programPath("kestrine"))) << "build the kestrine program first";
        ASSERT_EQ(1, recording().truthIn);
        ASSERT_EQ(1, recording().truthOut);
        ASSERT_TRUE(ProgramRun::prepare(recording()));
    }

    static const demoDevice::Recording& recording() { return ProgramRun::recording("crossing", {640, 240}, 90); }

    std::unique_ptr<ProgramRun> start()
    {
        auto run = std::make_unique<ProgramRun>(root, recording());
        liveViewPort = run->liveViewPort();
        return run;
    }

    // Until the camera stand-in has played the whole recording and the
    // analysis worker has analysed every frame of it.
    static void waitUntilPlayed(ProgramRun& run)
    {
        ASSERT_TRUE(run.waitForOutput(ProgramRun::endLine, playTimeout)) << run.output();
        EXPECT_TRUE(run.waitUntilAnalysed(recording().frameCount, drainTimeout));
        EXPECT_EQ(recording().frameCount, occurrences(run.output(), handedLine)) << "every frame handed over once";
    }

    static void stopWith130(ProgramRun& run)
    {
        const auto exit = run.stop(drainTimeout);
        ASSERT_TRUE(exit) << run.output();
        EXPECT_TRUE(exit->exited) << "signal " << exit->status;
        EXPECT_EQ(130, exit->status) << run.output();
        EXPECT_NE(std::string::npos, run.output().find("\ndone\n")) << "torn down in order";
    }

    static void expectGroundTruth()
    {
        const auto counted = demoDevice::counted();
        EXPECT_EQ(recording().truthIn, counted.in);
        EXPECT_EQ(recording().truthOut, counted.out);
        EXPECT_EQ(recording().truthIn, counted.entryEvents);
        EXPECT_EQ(recording().truthOut, counted.exitEvents);
        EXPECT_EQ(0, counted.otherEvents);
    }

    testsupport::TempRoot root;
    int liveViewPort = 0;
};

}

TEST_F(EndToEndRunTest, CountsTheRecordingAsItsGroundTruthAndStopsWith130)
{
    auto run = start();
    waitUntilPlayed(*run);
    stopWith130(*run);
    expectGroundTruth();
    const auto counted = demoDevice::counted();
    EXPECT_EQ(2, counted.countingRows) << "one row per frame with a crossing";
}

TEST_F(EndToEndRunTest, LiveViewersWhileCountingAndIdleOrStalledOnesHoldNothingUp)
{
    auto run = start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::MjpegViewer(liveViewPort).isConnected(); }, 30s))
        << run->output();

    // A connection that never sends its request and a viewer that never reads.
    testsupport::MjpegViewer idle(liveViewPort);
    ASSERT_TRUE(idle.isConnected());
    testsupport::MjpegViewer stalled(liveViewPort);
    int small = 1;
    setsockopt(stalled.socket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    ASSERT_TRUE(stalled.request("/mjpg/video.mjpg"));

    ReadingViewer live(liveViewPort, "/mjpg/video.mjpg");
    ReadingViewer blob(liveViewPort, "/mjpg/blob.mjpg");
    ASSERT_TRUE(live.requested);
    ASSERT_TRUE(blob.requested);

    waitUntilPlayed(*run);
    stopWith130(*run);
    expectGroundTruth();

    // The teardown closes the streams. The viewers got whole JPEG pictures
    // of the working size: colour on the live view; the depth view is grey
    // once the detector has drawn it.
    const auto livePictures = live.join();
    const auto blobPictures = blob.join();
    ASSERT_GE(livePictures.size(), 10U);
    ASSERT_GE(blobPictures.size(), 10U);
    const cv::Size working(160, 120);
    for (const auto& [size, channels] : livePictures) {
        EXPECT_EQ(working, size);
        EXPECT_EQ(3, channels);
    }
    for (const auto& picture : blobPictures)
        EXPECT_EQ(working, picture.first);
    EXPECT_EQ(1, blobPictures.back().second);
}

TEST_F(EndToEndRunTest, SnapshotCheckersSwitchedOnInTheTableWriteTheirImages)
{
    const std::string mainDatabase = root.file("/home/pi/Kestrine/kestrine");
    testsupport::execSql(mainDatabase,
                         "CREATE TABLE IF NOT EXISTS datacollectionevent (flag TEXT, value TEXT);"
                         "INSERT INTO datacollectionevent VALUES ('OpeningClosingHoursRawImageSnapshot', '1');"
                         "INSERT INTO datacollectionevent VALUES ('DepthMapDetectionImageSnapshot', '1');"
                         "INSERT INTO datacollectionevent VALUES ('PathMapImageGenerator', '1');");
    auto run = start();
    waitUntilPlayed(*run);
    stopWith130(*run);
    expectGroundTruth();

    const auto images = [&](const std::string& checker) {
        std::vector<cv::Mat> found;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(
                 root.file("/mnt/mmcblk0p4/DataCollectionStore/" + checker), ignored))
            found.push_back(cv::imread(entry.path().string()));
        return found;
    };
    const auto raw = images("OpeningClosingHoursRawImageSnapshot");
    ASSERT_EQ(1U, raw.size());
    EXPECT_EQ(cv::Size(1920, 720), raw[0].size()) << "the camera's side-by-side frame";
    EXPECT_EQ(2U, images("DepthMapDetectionImageSnapshot").size());
    const auto maps = images("PathMapImageGenerator");
    ASSERT_EQ(2U, maps.size());
    EXPECT_FALSE(maps[0].empty());
    for (const std::string oneShot : {"OpeningClosingHoursRawImageSnapshot", "DepthMapDetectionImageSnapshot"})
        EXPECT_EQ("0", testsupport::queryValue(mainDatabase, "SELECT value FROM datacollectionevent WHERE flag = '" +
                                                                 oneShot + "';"));
    EXPECT_EQ("1", testsupport::queryValue(mainDatabase,
                                           "SELECT value FROM datacollectionevent WHERE flag = 'PathMapImageGenerator';"));
}
