#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "classify/GPIO_QZR_API.h"
#include "classify/IoBoard.h"
#include "classify/StaffCallBoard.h"
#include "classify/StaffExclusionButtonPin.h"
#include "counting/HeatMapCounter.h"
#include "params/ScaledSetting.h"
#include "platform/InMemoryGpio.h"
#include "sim/SceneGroundTruth.h"
#include "sim/SceneScript.h"
#include "sim/StereoSceneRenderer.h"
#include "tests/support/InstalledDeviceScene.h"
#include "tracking/StaffExclusionButton.h"
#include "tracking/Tracking.h"
#include "tracking/VipCallButton.h"
#include "util/DevicePath.h"

using testsupport::queryRows;
using testsupport::queryValue;

namespace {

// A shelf label's name, quotes and all, as the installer typed it.
const std::string tagName = "Shelf 'A' \"1\"";

// The heat-map detection mode with the multiple-heat tracker on a rendered
// recording: one shopper walks to a shelf, stands still next to its tag for
// six seconds and walks back; a passer-by crosses the floor. The counting
// hub drives the tracker through the tracking front end, one frame after the
// other, as the analysis worker does.
class HeatSceneTest : public testsupport::InstalledDeviceScene {
protected:
    void SetUp() override
    {
        tckPpl::VipCallButton::resetForTesting();
        ASSERT_TRUE(install(false, true));
        openHandler();
        openCounting(false);
    }
    void TearDown() override
    {
        counter.reset();
        InstalledDeviceScene::TearDown();
    }

    std::unique_ptr<NormalCounter> counter;
};

TEST_F(HeatSceneTest, ShopperStandingAtATagLeavesHeatDwellAndTagRows)
{
    stereoSim::SceneScript scene("heat", 5);
    const cv::Point2d shelf{0.5, -0.3};
    stereoSim::SceneScript::Person shopper;
    shopper.id = 1;
    shopper.height = 1.76;
    shopper.path = {{0.5, {-2.6, -0.3}}, {3.0, shelf}, {9.0, shelf}, {11.5, {-2.6, -0.3}}};
    shopper.standingHeading = 0.0;
    scene.addPerson(shopper);
    scene.addPerson(stereoSim::SceneScript::walker(2, 1.70, {-2.6, 0.9}, {2.6, 0.9}, 1.0, 1.3));
    scene.setMinimumDuration(14.0);

    stereoSim::StereoSceneRenderer::Settings renderSettings;
    renderSettings.frameSize = {640, 240};
    const stereoSim::StereoSceneRenderer renderer(rig, renderSettings, 3);

    setParameter("DetectionMode", "3");
    setParameter("queueCounting", "1");
    setParameter("maxMissingFrame", "10");
    setParameter("frameCounted", "5");
    setParameter("InLine", "0,1|159,1");
    setParameter("OutLine", "159,118|0,118");
    handler->refresh();
    const cv::Size working = handler->getParamTable().getScaledSetting().getSize();
    stereoSim::SceneGroundTruth::Settings truthSettings;
    truthSettings.working = working;
    const stereoSim::SceneGroundTruth truth(renderer, truthSettings);

    // The tag zone and the area-counting zone around the shopper's standing head.
    cv::Point2d standingWorking;
    cv::Point2d standingGrid;
    for (const auto& person : truth.frame(scene, 6.0))
        if (person.id == 1) {
            standingWorking = person.headWorking;
            standingGrid = person.headGrid;
        }
    const double half = working.width / 16.0;
    std::vector<cv::Point> tag;
    for (const auto& corner : {cv::Point2d(-1, -1), cv::Point2d(1, -1), cv::Point2d(1, 1), cv::Point2d(-1, 1)})
        tag.emplace_back(cv::Point2d(standingWorking + corner * half));
    std::string region;
    for (const auto& p : tag)
        region += (region.empty() ? "" : "|") + std::to_string(p.x) + "," + std::to_string(p.y);
    testsupport::execSql(root.file(kestrineFolder + "eslTag.db"),
                         "INSERT INTO ESLTable VALUES('Shelf ''A'' \"1\"', '" + region + "');");
    const cv::Point g(standingGrid);
    setParameter("AreaCountingZone", std::to_string(g.x - 12) + "," + std::to_string(g.y - 12) + "|" +
                                         std::to_string(g.x + 12) + "," + std::to_string(g.y - 12) + "|" +
                                         std::to_string(g.x + 12) + "," + std::to_string(g.y + 12) + "|" +
                                         std::to_string(g.x - 12) + "," + std::to_string(g.y + 12));
    handler->refresh();

    counter = std::make_unique<NormalCounter>(services(), geometry);
    counter->init();
    // The deep analyser's real-world points: the point image of the empty floor.
    cv::Mat pair;
    cv::Mat points;
    stereoSim::SceneScript empty("empty", 1);
    ASSERT_TRUE(counter->getRectifier().process(renderer.render(empty, 0.0, 0), pair, &points));
    {
        cv::FileStorage storage(devicePath(projectFolder + "realWorld.xml"), cv::FileStorage::WRITE);
        storage << "realWorldPoint" << points;
    }
    counter->init();
    ASSERT_NE(counter->getTracking(), nullptr);
    EXPECT_EQ(counter->getTracking()->getTrackingMode(), Tracking::modeMultipleHeat);

    const int frames = static_cast<int>(scene.duration() * fps) + 3 * static_cast<int>(fps);
    double tagTruth = 0.0;
    bool wasInside = false;
    for (int index = 0; index < frames; ++index) {
        const double t = index / fps;
        counter->process(renderer.render(scene, t, index), 15, static_cast<float>(1.0 / fps), false,
                         static_cast<unsigned int>(index + 1));
        bool inside = false;
        for (const auto& person : truth.frame(scene, t))
            if (person.id == 1)
                inside = cv::pointPolygonTest(tag, cv::Point2f(person.headWorking), false) >= 0;
        if (inside && wasInside)
            tagTruth += 1.0 / fps;
        wasInside = inside;
    }
    ASSERT_GT(tagTruth, 6.0);
    EXPECT_TRUE(counter->getTracking()->getTrackPeople().empty());
    counter.reset(); // the tracker saves its heat file

    // One tag row per person tracked past 2 s: the shopper's with its time
    // at the tag, the passer-by's with none. The name is stored as typed.
    const auto tagRows = queryRows(root.file(kestrineFolder + "heatMapCounting.db"), "SELECT label, dwell FROM HeatMapESL;");
    ASSERT_EQ(tagRows.size(), 2U);
    std::vector<double> dwell;
    for (const auto& row : tagRows) {
        const auto zones = nlohmann::json::parse(row[0]);
        ASSERT_EQ(zones.size(), 1U);
        EXPECT_EQ(zones[0]["Serial"], tagName);
        dwell.push_back(zones[0]["DwellTime"].get<double>());
    }
    std::sort(dwell.begin(), dwell.end());
    EXPECT_EQ(dwell[0], 0.0);
    EXPECT_NEAR(dwell[1], std::floor(tagTruth), 1.0);

    // Heat rows: the shopper engaged in the tracking zone and in the area
    // (two rows), the passer-by passed by (two rows).
    const auto heatRows = queryRows(root.file(kestrineFolder + "heatMapCounting.db"),
                                    "SELECT trackingEngaged, trackingPassed, areaEngaged, areaPassed FROM HeatMap;");
    std::multiset<std::string> kinds;
    for (const auto& row : heatRows)
        kinds.insert(row[0] + row[1] + row[2] + row[3]);
    EXPECT_EQ(kinds, (std::multiset<std::string>{"1010", "1010", "0100", "0100"}));
    // The shopper's visit of the area is one dwell event carrying its own id.
    const auto events =
        queryRows(root.file(kestrineFolder + "eventRaw.db"), "SELECT MetricID, PeopleID, EventStartTimeStamp, "
                                                       "EventEndTimeStamp FROM EventRaw WHERE MetricID = 3;");
    ASSERT_EQ(events.size(), 1U);
    EXPECT_LE(std::stoll(events[0][2]), std::stoll(events[0][3]));

    // The heat file holds the hour's heat: at least the shopper's standing time.
    cv::FileStorage storage(devicePath(projectFolder + "HeatMapData.xml"), cv::FileStorage::READ);
    cv::Mat heatMap;
    storage["heatMap"] >> heatMap;
    ASSERT_EQ(heatMap.size(), points.size());
    double total = 0.0;
    double hottest = 0.0;
    for (int r = 0; r < heatMap.rows; ++r)
        for (int c = 0; c < heatMap.cols; ++c) {
            total += std::max(0.0F, heatMap.at<float>(r, c));
            hottest = std::max(hottest, static_cast<double>(heatMap.at<float>(r, c)));
        }
    EXPECT_GT(total, 7.0);
    EXPECT_GT(hottest, 3.0) << "standing still heats one floor cell";
    EXPECT_TRUE(std::filesystem::exists(devicePath(projectFolder + "FloorSpace3D.xml")));
}

// The heat-map counter tracks with the heat tracker `queueCounting` picks,
// whatever `LegacyTracking` says (that setting chooses among the line
// trackers of the other modes), and a change of either rebuilds it at the
// next init.
TEST_F(HeatSceneTest, HeatMapCounterTracksWithTheHeatTrackerOfQueueCountingForEveryLegacyTracking)
{
    setParameter("DetectionMode", "3");
    counter = std::make_unique<HeatMapCounter>(services(), geometry, NormalCounter::DataFiles());
    const int heatModes[] = {Tracking::modeHeat, Tracking::modeMultipleHeat, Tracking::modeVip,
                             Tracking::modeMultiHeatWithVip};
    for (const char* legacy : {"0", "1", "2", "3", "-7"})
        for (int queue = 0; queue < 4; ++queue) {
            setParameter("LegacyTracking", legacy);
            setParameter("queueCounting", std::to_string(queue));
            handler->refresh();
            counter->init();
            ASSERT_NE(counter->getTracking(), nullptr);
            EXPECT_EQ(counter->getTracking()->getTrackingMode(), heatModes[queue])
                << "LegacyTracking " << legacy << ", queueCounting " << queue;
            EXPECT_NE(counter->getTracking()->getTracker(), nullptr)
                << "LegacyTracking " << legacy << ", queueCounting " << queue;
        }
}

// End to end, whatever `LegacyTracking` says: walkers crossing the counting
// line are counted by the heat tracker's people, each crossing is an
// EventRaw row (the heat people carry their type, so the two-dimensional
// tracker's exemption does not apply), the visits leave heat rows and the
// setting's only report is its own (2 names no tracker).
TEST_F(HeatSceneTest, WalkersAreCountedWithEventRowsAndHeatRowsForEveryLegacyTracking)
{
    stereoSim::SceneScript scene("heat-crossing", 5);
    scene.addPerson(stereoSim::SceneScript::walker(1, 1.76, {-0.3, 2.6}, {-0.3, -2.6}, 0.2, 1.3));
    scene.addPerson(stereoSim::SceneScript::walker(2, 1.70, {0.45, -2.6}, {0.45, 2.6}, 1.5, 1.3));
    stereoSim::StereoSceneRenderer::Settings renderSettings;
    renderSettings.frameSize = {640, 240};
    const stereoSim::StereoSceneRenderer renderer(rig, renderSettings, 3);
    const int frames = static_cast<int>(scene.duration() * fps) + static_cast<int>(fps);
    const auto& rendered = renderedOnce("heat-crossing", frames,
                                        [&](int index) { return renderer.render(scene, index / fps, index); });
    stereoSim::SceneGroundTruth::Settings truthSettings;
    truthSettings.line = {{0, 60}, {159, 60}};
    const auto expected = stereoSim::SceneGroundTruth(renderer, truthSettings).crossings(scene, frames, fps);
    ASSERT_EQ(expected.in, 1);
    ASSERT_EQ(expected.out, 1);

    setParameter("DetectionMode", "3");
    setParameter("queueCounting", "0");
    setParameter("InLine", "0,60|159,60");
    setParameter("OutLine", "159,60|0,60");
    const struct {
        const char* legacyTracking;
        std::vector<std::string> problems;
    } cases[] = {
        {"2", {"LegacyTracking 2 is not a tracker choice (0, 1 or 3); tracking goes on as with LegacyTracking 0"}},
        {"1", {}},
        {"3", {}},
    };
    const std::string heat = root.file(kestrineFolder + "heatMapCounting.db");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("LegacyTracking ") + c.legacyTracking);
        setParameter("LegacyTracking", c.legacyTracking);
        handler->refresh();
        const int inRows = eventRows("MetricID = 1");
        const int outRows = eventRows("MetricID = 2");
        const int heatRows = std::stoi(queryValue(heat, "SELECT COUNT(*) FROM HeatMap;"));
        counter = std::make_unique<HeatMapCounter>(services(), geometry, NormalCounter::DataFiles());
        counter->init();
        EXPECT_EQ(counter->getSetupProblems(), c.problems);

        int in = 0;
        int out = 0;
        for (int index = 0; index < frames; ++index) {
            counter->process(rendered[static_cast<std::size_t>(index)], 15, static_cast<float>(1.0 / fps), false,
                             static_cast<unsigned int>(index + 1));
            in += counter->getInCount();
            out += counter->getOutCount();
        }
        counter.reset();
        EXPECT_EQ(std::make_pair(in, out), std::make_pair(expected.in, expected.out));
        EXPECT_EQ(eventRows("MetricID = 1") - inRows, expected.in);
        EXPECT_EQ(eventRows("MetricID = 2") - outRows, expected.out);
        EXPECT_LT(heatRows, std::stoi(queryValue(heat, "SELECT COUNT(*) FROM HeatMap;")))
            << "the walkers' visits are written as heat rows";
    }
}

}

namespace {

// On a v7 board with a call button the VIP tracker takes pin 33, the staff
// button's pin, for its call button; once the counting hub has switched to
// another tracker the staff button's press counts again.
TEST_F(HeatSceneTest, TheStaffButtonGetsItsPinBackWhenTheVipTrackerGoes)
{
    auto gpio = std::make_shared<InMemoryGpio>();
    gpio->setPin(12, "IN", 0);
    gpio->setPin(13, "IN", 0);
    gpio->setPin(StaffCallBoard::callButtonPin, "IN", 0);
    IoBoard::setProcess(std::make_shared<IoBoard>(IoBoard::Setup{gpio, "", "", [](std::chrono::milliseconds) {}}));
    GPIO_QZR_API board;
    ASSERT_EQ(GPIO_QZR_API::v7Board, board.getBoardType());
    ASSERT_TRUE(StaffCallBoard().hasCallButton());
    tckPpl::StaffExclusionButton::resetForTesting();
    ASSERT_EQ(StaffCallBoard::callButtonPin,
              StaffExclusionButtonPin::registerPress(
                  board, [] { tckPpl::StaffExclusionButton::press(); }, [](const std::string&) {}));
    auto pressStaffButton = [&] {
        gpio->setInputLevel(StaffCallBoard::callButtonPin, 1);
        gpio->setInputLevel(StaffCallBoard::callButtonPin, 0);
        gpio->waitForInterrupts();
        return tckPpl::StaffExclusionButton::pendingPresses();
    };
    ASSERT_EQ(1, pressStaffButton());

    struct Step {
        const char* queueCounting;
        int mode;
        int pending;
    };
    const Step steps[] = {{"2", Tracking::modeVip, 0}, {"0", Tracking::modeHeat, 1}};
    setParameter("DetectionMode", "3");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.queueCounting);
        setParameter("queueCounting", step.queueCounting);
        handler->refresh();
        if (!counter)
            counter = std::make_unique<NormalCounter>(services(), geometry);
        counter->init();
        ASSERT_NE(counter->getTracking(), nullptr);
        ASSERT_EQ(counter->getTracking()->getTrackingMode(), step.mode);
        EXPECT_EQ(step.pending, pressStaffButton());
    }
    counter.reset();
    tckPpl::StaffExclusionButton::resetForTesting();
    tckPpl::VipCallButton::resetForTesting();
    IoBoard::setProcess(nullptr);
}

}
