#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>

#include "counting/StereoImageAnalyzer.h"
#include "counting/StereoImageDeepAnalyzer.h"
#include "counting/Verification.h"
#include "net/RabbitMq.h"
#include "params/ParamHandler.h"
#include "params/ZoneTable.h"
#include "sim/SceneScript.h"
#include "sim/StereoRig.h"
#include "sim/StereoSceneRenderer.h"
#include "storage/DeviceInstaller.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/HostKind.h"

using testsupport::queryRows;
using testsupport::queryValue;

namespace {

constexpr double fps = 15.0;
const std::string kestrine = "/home/pi/Kestrine/";
const std::string project = "/home/pi/projects/Ombrevale/";

// The program's frame analyzer on an installed device root with the stereo
// rig's calibration and a counting line across the middle: rendered frames
// go through the counting hub and the deep analyser, as on the device.
class DeepAnalysisSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        Debug::getInstance().setOutputForTesting(&console, false);
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        sqlDatabase::ParamTable::resetLoadedForTesting();
        sqlDatabase::ZoneTable::clearZoneParamList();
        ASSERT_TRUE(deviceInstaller::install().ok());
        rig.writeCalibrationFile(devicePath(project + "scaled rectification parameter.xml"), {10});
        stereoSim::StereoRig::writeFovFile(devicePath(project + "fov.txt"), 10);
        handler = std::make_unique<ParamHandler>();
        handler->init("", "", "", "", "", "", "", "", "", "", "", "", "", "");
        setParameter("InLine", "0,60|159,60");
        setParameter("OutLine", "159,60|0,60");
        handler->refresh();

        RabbitMq::Settings settings;
        settings.url = bridge.url("/queueRabbitMQ");
        poster = std::make_unique<RabbitMq>(settings);
        counting = std::make_unique<sqlDatabase::CountingTable>(*poster);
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
    std::string stored(const std::string& name) const
    {
        return queryValue(root.file(kestrine + "kestrine"), "SELECT value FROM param WHERE param = '" + name + "';");
    }
    void makeAnalyzer()
    {
        CountingServices services = CountingServices::fromHandler(*handler);
        services.clock = [this] { return clockNow; };
        analyzer = std::make_unique<StereoImageAnalyzer>(
            CountingServices{services.params, services.logger, *counting, services.operateHours,
                             services.recordSchedule, services.brightnessLog, services.pathLog, services.refresh,
                             services.clock, services.personTable, services.poster, services.occupancy,
                             services.humanDetectLog},
            *verification, geometry);
        analyzer->init();
    }
    // One frame on a worker of its own, as the camera posts it; false when it
    // does not come back (a frame that waits on itself).
    bool analyze(const cv::Mat& frame, int number)
    {
        auto done = std::async(std::launch::async, [&] { analyzer->analyze(frame, number, 1.0F / fps); });
        return done.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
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
    std::chrono::system_clock::time_point clockNow = std::chrono::system_clock::from_time_t(1714557600);
};

TEST_F(DeepAnalysisSceneTest, AutomaticCeilingHeightRefreshesAfterTheFrame)
{
    setParameter("autoDetectCeilingHeight", "1");
    handler->refresh();
    makeAnalyzer();
    ASSERT_TRUE(handler->getParamTable().getEnvironment().getAutoDetectCeilingHeight());
    const stereoSim::StereoSceneRenderer renderer(rig, {cv::Size(640, 240)}, 7);
    const cv::Mat frame = renderer.render(stereoSim::SceneScript::named("empty", 7, rig.getCeilingHeight()), 0.0, 0);

    // The estimation writes parameters and asks for a refresh inside the
    // frame; the refresh waits for the frame's end instead of on itself.
    ASSERT_TRUE(analyze(frame, 1));
    EXPECT_EQ("0", stored("autoDetectCeilingHeight"));
    EXPECT_FALSE(handler->getParamTable().getEnvironment().getAutoDetectCeilingHeight());
    EXPECT_TRUE(analyzer->isReinitRequested());
    cv::FileStorage file(root.file(project + "CeilingHeight.xml"), cv::FileStorage::READ);
    ASSERT_TRUE(file.isOpened());
    EXPECT_NEAR(rig.getCeilingHeight(), static_cast<double>(file["CeilingHeight"]), 0.1);
    EXPECT_TRUE(root.exists(project + "realWorld.xml"));

    ASSERT_TRUE(analyze(frame, 2));  // re-initialised, nothing more to do
    EXPECT_FALSE(analyzer->isReinitRequested());
}

TEST_F(DeepAnalysisSceneTest, StatisticsRowHoldsEveryCountedWalker)
{
    makeAnalyzer();
    stereoSim::SceneScript scene;
    scene.addPerson(stereoSim::SceneScript::walker(1, 1.75, {0.1, -1.3}, {0.1, 1.3}, 0.3, 1.3));
    scene.addPerson(stereoSim::SceneScript::walker(2, 1.65, {-0.5, 1.3}, {-0.5, -1.3}, 0.6, 1.2));
    const stereoSim::StereoSceneRenderer renderer(rig, {cv::Size(640, 240)}, 7);
    const auto start = clockNow;
    int number = 0;
    for (double t = 0.0; t < scene.duration() + 1.0; t += 1.0 / fps) {
        clockNow = start + std::chrono::milliseconds(static_cast<int>(t * 1000));
        const cv::Mat frame = renderer.render(scene, t, number);
        ASSERT_TRUE(analyze(frame, ++number));
    }
    // Past the five-minute boundary the period's row is written.
    clockNow = start + std::chrono::minutes(6);
    const cv::Mat last = renderer.render(scene, scene.duration() + 2.0, number);
    ASSERT_TRUE(analyze(last, ++number));

    int countedIn = 0;
    int countedOut = 0;
    for (const auto& row : queryRows(root.file(kestrine + "counting.db"), "SELECT invalue, outvalue FROM counting;")) {
        countedIn += std::stoi(row[0]);
        countedOut += std::stoi(row[1]);
    }
    ASSERT_EQ(2, countedIn + countedOut);
    const auto rows = queryRows(root.file(kestrine + "humanDetectLog.db"),
                                "SELECT humanInCount + nonHumanInCount + unclassifiedInCount, "
                                "humanOutCount + nonHumanOutCount + unclassifiedOutCount FROM humanDetectLog;");
    ASSERT_EQ(1U, rows.size());
    EXPECT_EQ(std::to_string(countedIn), rows[0][0]);
    EXPECT_EQ(std::to_string(countedOut), rows[0][1]);
}

}
