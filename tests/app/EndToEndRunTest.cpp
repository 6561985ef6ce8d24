#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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
        // The camera callback prints its line after handing the frame over, so
        // on a busy machine the worker may have analysed the last frame first.
        testsupport::waitUntil(
            [&] { return occurrences(run.output(), handedLine) >= recording().frameCount; }, drainTimeout, 20ms);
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

// A device prepared as the run command prepares one keeps its calibration
// only in the calibration file, so the camera geometry made at start has no
// field of view until the first calibrated frame recalculates it. The floor
// trackers count on the calibrated floor from the first start on: in the
// heat-map mode both crossings leave heat rows and, through the
// area-counting zone in the middle, dwell events; in area counting with a
// floor space the floor is laid out again in metres once the camera is
// calibrated (the "3d point :[x, y]" lines of every layout), and the
// crossings are counted.
TEST_F(EndToEndRunTest, FreshDeviceTracksOnTheCalibratedFloorFromItsFirstStart)
{
    // One start on a device of its own; the program's lines.
    const auto firstStart = [](const testsupport::TempRoot& device, const demoDevice::Parameters& parameters) {
        EXPECT_TRUE(ProgramRun::prepare(recording(), parameters));
        ProgramRun run(device, recording());
        waitUntilPlayed(run);
        stopWith130(run);
        return run.output();
    };
    {
        SCOPED_TRACE("heat map");
        const testsupport::TempRoot device;
        firstStart(device, {{"DetectionMode", "3"}, {"queueCounting", "0"},
                            {"AreaCountingZone", "40,20|120,20|120,100|40,100"}});
        const std::string heat = device.file("/home/pi/Kestrine/heatMapCounting.db");
        const int heatRows = std::stoi(testsupport::queryValue(heat, "SELECT COUNT(*) FROM HeatMap;"));
        EXPECT_GE(heatRows, 2) << "each of the two people leaves its visit";
        EXPECT_EQ(std::to_string(heatRows), testsupport::queryValue(heat, "SELECT COUNT(*) FROM HeatMapDwell;"));
        EXPECT_EQ("2", testsupport::queryValue(device.file("/home/pi/Kestrine/eventRaw.db"),
                                               "SELECT COUNT(*) FROM EventRaw WHERE MetricID = 3;"))
            << "one dwell event per walk through the zone";
    }
    {
        SCOPED_TRACE("area counting");
        const testsupport::TempRoot device;
        const std::string output =
            firstStart(device, {{"queueCounting", "1"}, {"FloorSpace", "8,6|152,6|152,114|8,114"}});
        std::vector<cv::Point2f> layout;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            cv::Point2f point;
            if (std::sscanf(line.c_str(), "3d point :[%f, %f]", &point.x, &point.y) == 2)
                layout.push_back(point);
        }
        ASSERT_GE(layout.size(), 4U) << output;
        // The last layout: the floor space's four corners on the floor.
        const std::vector<cv::Point2f> corners(layout.end() - 4, layout.end());
        EXPECT_GT(cv::contourArea(corners), 4.0) << "square metres; first corner " << corners[0];
        expectGroundTruth();
    }
}
