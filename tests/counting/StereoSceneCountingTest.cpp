#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "app/DeviceInstaller.h"
#include "counting/NormalCounter.h"
#include "counting/StereoImageAnalyzer.h"
#include "params/ParamHandler.h"
#include "params/ZoneTable.h"
#include "platform/SceneGroundTruth.h"
#include "platform/SceneScript.h"
#include "platform/StereoRig.h"
#include "platform/StereoSceneRenderer.h"
#include "storage/Verification.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/HostKind.h"
#include "util/ProcessQueue.h"
#include "web/RabbitMq.h"

using testsupport::queryRows;
using testsupport::queryValue;

namespace {

constexpr double fps = 15.0;
const std::string kestrine = "/home/pi/Kestrine/";

// A device root as it is installed, with the stereo rig's calibration, the
// counting line across the middle of the image and the program's parameter
// handler started on it; the count and event writers post to a loopback
// bus bridge. Frames of a rendered scene go through the analyzer from one
// analysis worker, as the camera posts them.
class StereoSceneCountingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        Debug::getInstance().setOutputForTesting(&console, false);
        ASSERT_TRUE(deviceInstaller::install().ok());
        const std::string calibration = devicePath("/home/pi/projects/Ombrevale/scaled rectification parameter.xml");
        rig.writeCalibrationFile(calibration, {10});
        stereoSim::StereoRig::writeFovFile(devicePath("/home/pi/projects/Ombrevale/fov.txt"), 10);

        handler = std::make_unique<ParamHandler>();
        handler->init("", "", "", "", "", "", "", "", "", "", "", "", "", "");
        setParameter("InLine", "0,60|159,60");
        setParameter("OutLine", "159,60|0,60");
        handler->refresh();

        RabbitMq::Settings settings;
        settings.url = bridge.url("/queueRabbitMQ");
        poster = std::make_unique<RabbitMq>(settings);
        counting = std::make_unique<sqlDatabase::CountingTable>(*poster);
        sqlDatabase::CountingTable::setReset(true);
        verification = std::make_unique<Verification>(handler->getParamTable().getEnvironment(),
                                                      sqlDatabase::ParamTable::getRecording());
    }
    void TearDown() override
    {
        analyzer.reset();
        verification.reset();
        counting.reset();
        poster.reset();
        handler.reset();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    void setParameter(const std::string& name, const std::string& value) const
    {
        testsupport::execSql(root.file(kestrine + "kestrine"),
                             "UPDATE param SET value = '" + value + "' WHERE param = '" + name + "';");
    }

    CountingServices services()
    {
        const CountingServices fromHandler = CountingServices::fromHandler(*handler);
        return CountingServices{fromHandler.params,       fromHandler.logger,      *counting,
                                fromHandler.operateHours, fromHandler.recordSchedule, fromHandler.brightnessLog,
                                fromHandler.pathLog,      fromHandler.refresh,     {}};
    }

    // Renders the scene and one more second of empty floor, posting one
    // analysis job per frame to a worker as the camera callback does; waits
    // until the worker has analysed the last frame.
    int play(const stereoSim::SceneScript& scene, const stereoSim::StereoSceneRenderer& renderer)
    {
        analyzer = std::make_unique<StereoImageAnalyzer>(services(), *verification, geometry);
        analyzer->init();
        const int frames = static_cast<int>(scene.duration() * fps) + static_cast<int>(fps);
        ProcessQueue queue(20, 0, 0);
        for (int index = 0; index < frames; ++index) {
            const cv::Mat frame = renderer.render(scene, index / fps, index);
            while (queue.getQueueSize() >= 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(queue.push([this, frame, index] {
                analyzer->analyze(frame, index + 1, static_cast<float>(1.0 / fps));
            }));
        }
        std::promise<void> done;
        EXPECT_TRUE(queue.push([&done] { done.set_value(); }));
        EXPECT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::minutes(2)));
        return frames;
    }

    std::pair<int, int> countedTotals() const
    {
        const auto rows = queryRows(root.file(kestrine + "counting.db"), "SELECT invalue, outvalue FROM counting;");
        std::pair<int, int> totals{0, 0};
        for (const auto& row : rows) {
            totals.first += std::stoi(row[0]);
            totals.second += std::stoi(row[1]);
        }
        return totals;
    }

    int eventRows(int metric) const
    {
        return std::stoi(queryValue(root.file(kestrine + "eventRaw.db"),
                                    "SELECT COUNT(*) FROM EventRaw WHERE RegionID = 1 AND MetricID = " +
                                        std::to_string(metric) + " AND PeopleTypeID = 1;"));
    }

    // Plays the scene and checks the counting rows, the running totals, the
    // EventRaw rows and the bus messages against the scene's ground truth.
    void expectGroundTruth(const stereoSim::SceneScript& scene)
    {
        stereoSim::StereoSceneRenderer::Settings settings;
        settings.frameSize = {640, 240};
        const stereoSim::StereoSceneRenderer renderer(rig, settings, 7);
        const int frames = play(scene, renderer);

        stereoSim::SceneGroundTruth::Settings truthSettings;
        truthSettings.line = {{0, 60}, {159, 60}};
        const auto truth = stereoSim::SceneGroundTruth(renderer, truthSettings).crossings(scene, frames, fps);
        ASSERT_GT(truth.in + truth.out, 0);

        auto* counter = dynamic_cast<NormalCounter*>(analyzer->getNormalCounter().get());
        ASSERT_NE(nullptr, counter);
        EXPECT_TRUE(counter->getRectifier().isCalibrated());
        EXPECT_EQ(std::make_pair(truth.in, truth.out), countedTotals());
        EXPECT_EQ(truth.in, eventRows(1));
        EXPECT_EQ(truth.out, eventRows(2));
        EXPECT_EQ(truth.in, sqlDatabase::CountingTable::getInCount().load());
        EXPECT_EQ(truth.out, sqlDatabase::CountingTable::getOutCount().load());

        // Every event reaches the bus bridge as one "qzr-eventrawdata" message.
        const std::size_t events = static_cast<std::size_t>(truth.in + truth.out);
        ASSERT_TRUE(bridge.waitForRequests(events, std::chrono::seconds(10)));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto requests = bridge.requests();
        EXPECT_EQ(events, requests.size());
        for (const auto& request : requests) {
            EXPECT_EQ("/queueRabbitMQ", request.path);
            EXPECT_NE(std::string::npos, request.body.find("\"Topic\": \"qzr-eventrawdata\"")) << request.body;
        }
    }

    testsupport::TempRoot root;
    std::ostringstream console;
    const stereoSim::StereoRig rig;
    std::unique_ptr<ParamHandler> handler;
    testsupport::LoopbackHttpServer bridge;
    std::unique_ptr<RabbitMq> poster;
    std::unique_ptr<sqlDatabase::CountingTable> counting;
    std::unique_ptr<Verification> verification;
    std::shared_ptr<ThreeDCalculation::Camera> geometry;
    std::unique_ptr<StereoImageAnalyzer> analyzer;
};

TEST_F(StereoSceneCountingTest, PeopleWalkingInAndOut)
{
    expectGroundTruth(stereoSim::SceneScript::named("crossing", 7));
}

TEST_F(StereoSceneCountingTest, RandomWalkersAtOnce)
{
    expectGroundTruth(stereoSim::SceneScript::named("random", 7, 3.0, 5, 14.0));
}

// Two regions of the zone table, each with its own line across the view
// and the out-line drawn the other way; the second region's line runs the
// other way, so its entries are the first region's exits. Every region's
// EventRaw rows match the ground truth of its own line.
TEST_F(StereoSceneCountingTest, EachRegionCountsItsOwnLine)
{
    setParameter("MultipleLineCounting", "1");
    const std::string zones = root.file(kestrine + "multiZone.db");
    auto zoneRow = [](const std::string& id, const std::string& in, const std::string& out) {
        return "('" + id + "', '', '', '" + in + "', '', '" + out + "', '', '', '', '', '', '', '', '')";
    };
    testsupport::execSql(zones, sqlDatabase::ZoneTable().createStatement() + "DELETE FROM ZoneTable;" +
                                    "INSERT INTO ZoneTable (cameraId, zone, uTurnZone, inLine, inLine3D, outLine, "
                                    "outLine3D, exclusionLine, areaCountingZone, staffExclusionZone, "
                                    "queueCounterZone, queueHeadZone, crossQueueParent, crossQueueChild) VALUES " +
                                    zoneRow("1", "0,45|159,45", "159,45|0,45") + ", " +
                                    zoneRow("2", "159,80|0,80", "0,80|159,80") + ";");
    handler->refresh();
    ASSERT_EQ(2U, handler->getParamTable().getScaledSetting().getMultiTrackerZoneParams().size());

    const stereoSim::SceneScript scene = stereoSim::SceneScript::named("crossing", 7);
    stereoSim::StereoSceneRenderer::Settings settings;
    settings.frameSize = {640, 240};
    const stereoSim::StereoSceneRenderer renderer(rig, settings, 7);
    const int frames = play(scene, renderer);

    struct Region {
        int id;
        std::vector<cv::Point2d> line;
    } regions[] = {{1, {{0, 45}, {159, 45}}}, {2, {{159, 80}, {0, 80}}}};
    const std::string events = root.file(kestrine + "eventRaw.db");
    int total = 0;
    for (const Region& region : regions) {
        stereoSim::SceneGroundTruth::Settings truthSettings;
        truthSettings.line = region.line;
        const auto truth = stereoSim::SceneGroundTruth(renderer, truthSettings).crossings(scene, frames, fps);
        ASSERT_GT(truth.in, 0);
        ASSERT_GT(truth.out, 0);
        for (const auto& [metric, expected] : {std::pair{1, truth.in}, std::pair{2, truth.out}}) {
            const int rows = std::stoi(queryValue(events, "SELECT COUNT(*) FROM EventRaw WHERE RegionID = " +
                                                              std::to_string(region.id) + " AND MetricID = " +
                                                              std::to_string(metric) + ";"));
            EXPECT_EQ(expected, rows) << "region " << region.id << ", MetricID " << metric;
            total += expected;
        }
    }
    EXPECT_EQ(std::to_string(total), queryValue(events, "SELECT COUNT(*) FROM EventRaw;"));
    EXPECT_EQ(std::make_pair(0, 0), countedTotals()) << "no counting rows in multi-region counting";
    ASSERT_TRUE(bridge.waitForRequests(static_cast<std::size_t>(total), std::chrono::seconds(10)));
}

}
