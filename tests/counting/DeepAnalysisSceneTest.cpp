#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>

#include "counting/StereoImageDeepAnalyzer.h"
#include "sim/SceneScript.h"
#include "sim/StereoSceneRenderer.h"
#include "tests/support/InstalledDeviceScene.h"

namespace {

// The program's frame analyzer on an installed device root with the stereo
// rig's calibration and a counting line across the middle: rendered frames
// go through the counting hub and the deep analyser, as on the device.
class DeepAnalysisSceneTest : public testsupport::InstalledDeviceScene {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(install(false, true));
        openHandler();
        setParameter("InLine", "0,60|159,60");
        setParameter("OutLine", "159,60|0,60");
        handler->refresh();
        openCounting(false);
        openVerification();
    }

    std::string stored(const std::string& name) const { return storedParameter(name); }
    void makeAnalyzer() { InstalledDeviceScene::makeAnalyzer([this] { return clockNow; }, true); }
    // One frame on a worker of its own, as the camera posts it; false when it
    // does not come back (a frame that waits on itself).
    bool analyze(const cv::Mat& frame, int number)
    {
        auto done = std::async(std::launch::async, [&] { analyzer->analyze(frame, number, 1.0F / fps); });
        return done.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    }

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
    cv::FileStorage file(root.file(projectFolder + "CeilingHeight.xml"), cv::FileStorage::READ);
    ASSERT_TRUE(file.isOpened());
    EXPECT_NEAR(rig.getCeilingHeight(), static_cast<double>(file["CeilingHeight"]), 0.1);
    EXPECT_TRUE(root.exists(projectFolder + "realWorld.xml"));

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

    const auto [countedIn, countedOut] = countedTotals();
    ASSERT_EQ(2, countedIn + countedOut);
    const auto rows = testsupport::queryRows(root.file(kestrineFolder + "humanDetectLog.db"),
                                             "SELECT humanInCount + nonHumanInCount + unclassifiedInCount, "
                                             "humanOutCount + nonHumanOutCount + unclassifiedOutCount FROM "
                                             "humanDetectLog;");
    ASSERT_EQ(1U, rows.size());
    EXPECT_EQ(std::to_string(countedIn), rows[0][0]);
    EXPECT_EQ(std::to_string(countedOut), rows[0][1]);
}

}
