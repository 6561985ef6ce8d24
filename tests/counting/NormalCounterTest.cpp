/*
 * Tests NormalCounter's set-up and frame processing on an AnalyzerTestBed, with Debug output
 * captured by the fixture so the order of logged set-up steps can be checked. Each test sets
 * parameters, calls init, reads the console and inspects what the counter built. That covers the
 * line or area counter, the tracker mode, the optional pink patch, staff exclusion and
 * classifiers, and the region counters made from zone rows. Calling init again after a settings
 * change shows which parts are kept, refreshed or deleted. The last tests process camera frames to
 * check the views without calibration and to show that flickering light stops detection.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "classify/DemographicClassifier.h"
#include "classify/TofStaffExclusion.h"
#include "counting/AreaCountingCounter.h"
#include "counting/GroupCountingCounter.h"
#include "counting/HeatCounter.h"
#include "counting/Incounter.h"
#include "counting/LineCounter.h"
#include "counting/NormalCounter.h"
#include "counting/QueueCountingCounterV3.h"
#include "detection/PinkPatch.h"
#include "platform/SimulatedTofSensor.h"
#include "platform/TofSensorLayer.h"
#include "tests/support/AnalyzerTestBed.h"
#include "tracking/ThreeDModeTracker.h"
#include "tracking/Tracking.h"
#include "util/Debug.h"

using testsupport::AnalyzerTestBed;

namespace {

// SetUp routes Debug output into console and TearDown restores it, so every test reads only its
// own log.
class NormalCounterTest : public ::testing::Test {
protected:
    void SetUp() override { Debug::getInstance().setOutputForTesting(&console, true); }
    void TearDown() override { Debug::getInstance().setOutputForTesting(nullptr, false); }

    // Returns the log so far and empties the stream, so the next check sees only the text of the
    // next init.
    std::string takeConsole()
    {
        std::string text = console.str();
        console.str("");
        return text;
    }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    std::ostringstream console;
    AnalyzerTestBed bench;
};

TEST_F(NormalCounterTest, SingleRegionSetUpFollowsTheCountingMode)
{
    NormalCounter counter(bench.services(), bench.geometry);
    counter.init();
    const std::string first = takeConsole();
    const char* const steps[] = {"Normal counter initialisation", "Rectifier initialised",
                                 "Foreground detector initialised", "Detector initialised", "Green noise initialised",
                                 "In single ROI counting mode", "Line counter constructed", "Counter initialised",
                                 "Tracker constructed", "Tracker initialised"};
    // Each step is searched from where the previous one was found, so the steps must appear in
    // this order. A missing step is reported, and the search keeps its last position.
    std::size_t at = 0;
    for (const char* step : steps) {
        const std::size_t found = first.find(step, at);
        EXPECT_NE(std::string::npos, found) << step << " in order in:\n" << first;
        if (found != std::string::npos)
            at = found;
    }
    LineCounter* line = counter.getLineCounter();
    Tracking* tracking = counter.getTracking();
    ASSERT_NE(nullptr, line);
    ASSERT_NE(nullptr, tracking);
    // In single ROI mode with default settings, the counter is a plain LineCounter rather than an
    // area counter, and the tracker runs in line mode.
    EXPECT_EQ(nullptr, dynamic_cast<AreaCountingCounter*>(line));
    EXPECT_EQ(Tracking::modeLine, tracking->getTrackingMode());

    counter.init();
    const std::string again = takeConsole();
    EXPECT_EQ(line, counter.getLineCounter()) << "unchanged settings keep the counter";
    EXPECT_EQ(tracking, counter.getTracking()) << "and the tracker";
    EXPECT_TRUE(has(again, "Counter initialised"));
    EXPECT_FALSE(has(again, "constructed"));

    // queueCounting = 1 switches to area counting: the line counter is replaced by an
    // AreaCountingCounter, and the tracker is rebuilt in area-counting mode.
    bench.params().getEnvironment().getQueueCounting() = 1;
    counter.init();
    const std::string area = takeConsole();
    EXPECT_TRUE(has(area, "Counting mode changed"));
    EXPECT_TRUE(has(area, "Area counter constructed"));
    EXPECT_TRUE(has(area, "Tracker mode changed. Deleting tracker."));
    EXPECT_NE(nullptr, dynamic_cast<AreaCountingCounter*>(counter.getLineCounter()));
    EXPECT_EQ(1, counter.getCountingMode());
    ASSERT_NE(nullptr, counter.getTracking());
    EXPECT_EQ(Tracking::modeAreaCounting, counter.getTracking()->getTrackingMode());
}

TEST_F(NormalCounterTest, OptionalPartsFollowTheirSwitches)
{
    // Each connection builds a simulated sensor and increments sensorsConnected, so the test can
    // count how often the sensor is connected.
    int sensorsConnected = 0;
    tofSensorLayer::setConnector([&sensorsConnected] {
        ++sensorsConnected;
        return tofSensorLayer::Connection{
            std::make_unique<SimulatedTofSensor>(SimulatedTofSensor::Settings{}, nullptr, [] { return 0.0; }),
            [](std::chrono::milliseconds) {}};
    });
    NormalCounter counter(bench.services(), bench.geometry);
    auto& environment = bench.params().getEnvironment();
    bench.params().getPinkPatch().getPinkPatch() = true;
    environment.getStaffExclusion() = true;
    environment.getTofStaffExclusion() = true;
    environment.getDemographicClassificationEnabled() = true;
    // queueCounting = 3 builds a queue counter while a line counter still exists.
    environment.getQueueCounting() = 3;
    counter.init();
    std::string text = takeConsole();
    // Comparing find positions checks that construction is logged before initialisation.
    EXPECT_LT(text.find("Pink patch constructed"), text.find("Pink patch initialised"));
    EXPECT_TRUE(has(text, "Pink patch initialised"));
    EXPECT_NE(nullptr, counter.getPinkPatch());
    EXPECT_LT(text.find("Queue counter constructed"), text.find("Queue counter initialised"));
    EXPECT_TRUE(has(text, "Queue counter initialised"));
    EXPECT_NE(nullptr, counter.getQueueCounter());
    EXPECT_TRUE(has(text, "Staff exclusion constructed"));
    EXPECT_NE(nullptr, counter.getStaffExclusion());
    EXPECT_NE(nullptr, counter.getLineCounter()) << "queue counting counts with a line counter as well";
    EXPECT_TRUE(has(text, "TOF Staff exclusion constructed"));
    EXPECT_TRUE(has(text, "Demographic classifier constructed"));
    ASSERT_NE(nullptr, counter.getTofStaffExclusion());
    EXPECT_NE(nullptr, counter.getDemographicClassifier());
    const TofStaffExclusion* tof = counter.getTofStaffExclusion();

    // The same height and field of view: built once, not refreshed; a new height refreshes it.
    counter.init();
    text = takeConsole();
    EXPECT_FALSE(has(text, "TOF Staff exclusion constructed"));
    EXPECT_FALSE(has(text, "TOF Staff exclusion refreshed"));
    EXPECT_EQ(tof, counter.getTofStaffExclusion());
    environment.getActualCeilingHeight() = 2.8F;
    counter.init();
    EXPECT_TRUE(has(takeConsole(), "TOF Staff exclusion refreshed"));
    EXPECT_EQ(2.8F, counter.getTofStaffExclusion()->getCeilingHeight());
    // One connection in all: refreshing the staff exclusion for the new height does not connect
    // the sensor again.
    EXPECT_EQ(1, sensorsConnected);

    // Switching the three options off deletes each part and leaves its getter returning null.
    bench.params().getPinkPatch().getPinkPatch() = false;
    environment.getTofStaffExclusion() = false;
    environment.getDemographicClassificationEnabled() = false;
    counter.init();
    text = takeConsole();
    EXPECT_TRUE(has(text, "Pink patch deleted"));
    EXPECT_TRUE(has(text, "TOF Staff exclusion deleted"));
    EXPECT_TRUE(has(text, "Demographic classifier deleted"));
    EXPECT_EQ(nullptr, counter.getPinkPatch());
    EXPECT_EQ(nullptr, counter.getTofStaffExclusion());
    EXPECT_EQ(nullptr, counter.getDemographicClassifier());
    // Clears the connector so later tests do not get the simulated sensor.
    tofSensorLayer::setConnector(nullptr);
}

TEST_F(NormalCounterTest, MultipleRegionSetUp)
{
    // The param table in the kestrine database holds queueCounting = 3, so the test can check that
    // the switch to multiple ROI mode writes it back as 0.
    testsupport::execSql(bench.counting.root.path() + "/kestrine", "CREATE TABLE param (param TEXT, value TEXT);"
                                                                   "INSERT INTO param VALUES ('queueCounting', '3');");
    auto& environment = bench.params().getEnvironment();
    environment.getQueueCounting() = 3;
    NormalCounter counter(bench.services(), bench.geometry);
    counter.init();
    ASSERT_NE(nullptr, counter.getLineCounter());
    takeConsole();

    environment.getMultipleLineCounting() = true;
    counter.init();
    const std::string text = takeConsole();
    // These messages must follow one another exactly: the mode switch resets queue counting, then
    // the single-region counter is deleted.
    EXPECT_TRUE(has(text, "In multiple ROI counting mode\nReset queue counting value to 0\nCounter deleted"));
    EXPECT_EQ("0", testsupport::queryValue(bench.counting.root.path() + "/kestrine",
                                           "SELECT value FROM param WHERE param = 'queueCounting';"));
    // getCountingMode still reports 3 after this init.
    EXPECT_EQ(3, counter.getCountingMode()) << "the counting mode changes with the next init";
    EXPECT_EQ(nullptr, counter.getLineCounter());
    ASSERT_NE(nullptr, counter.getTracking());
    EXPECT_EQ(Tracking::modeMultipleLine, counter.getTracking()->getTrackingMode());
    EXPECT_TRUE(has(text, "Tracker mode changed. Deleting tracker."));
}

TEST_F(NormalCounterTest, RegionCountersFromTheZoneRows)
{
    using Row = sqlDatabase::ParamTableElement::ZoneParam;
    const std::vector<cv::Point> square{{10, 10}, {40, 10}, {40, 40}, {10, 40}};
    auto row = [](const char* id) {
        auto made = std::make_shared<Row>();
        made->getCameraId() = id;
        return made;
    };
    // Three zone rows. "1" has an in- and out-line and a four-point queue head. "A3" has an id
    // that is not a number. "2" has a one-point in-line, an area counting zone and a three-point
    // queue head.
    auto first = row("1");
    first->getInLine() = {{0, 60}, {159, 60}};
    first->getOutLine() = {{159, 60}, {0, 60}};
    first->getQueueHeadZone() = square;
    auto named = row("A3");
    named->getInLine() = {{0, 30}, {159, 30}};
    auto second = row("2");
    second->getInLine() = {{0, 90}};  // one point: no in-counter
    second->getAreaCountingZone() = square;
    second->getQueueHeadZone() = {{10, 10}, {40, 10}, {40, 40}};  // three points: no queue events
    auto& environment = bench.params().getEnvironment();
    environment.getMultipleLineCounting() = true;
    environment.getGroupCounting() = true;
    bench.params().getScaledSetting().refresh({first, named, second});

    NormalCounter counter(bench.services(), bench.geometry);
    EXPECT_NO_THROW(counter.init());
    const std::string text = takeConsole();
    // The log names rows by position: the skipped "A3" is row 2, and the row with id "2" is row 3,
    // which gets only a heat counter.
    for (const char* line : {"Added Incounter for roi 1", "Added Outcounter for roi 1", "Added Groupcounter for roi 1",
                             "Zone row 2 skipped: its region id \"A3\" is not a number", "Added Heatcounter for roi 3",
                             "Queue counter constructed", "Queue counter initialised", "Group counter constructed",
                             "Group counter initialised"})
        EXPECT_TRUE(has(text, line)) << line << " in:\n" << text;
    for (const char* line : {"for roi 2", "Added Incounter for roi 3", "Added Groupcounter for roi 3"})
        EXPECT_FALSE(has(text, line)) << line;
    ASSERT_NE(nullptr, counter.getGroupCounter());
    ASSERT_NE(nullptr, counter.getQueueEstimator());
    // Only row "1" has a four-point queue head, so the estimator holds one zone; three points are
    // not enough.
    EXPECT_EQ(1U, counter.getQueueEstimator()->getZones().size());

    auto* tracking = counter.getTracking();
    ASSERT_NE(nullptr, tracking);
    auto* threeD = dynamic_cast<ThreeDModeTracker*>(tracking->getTracker());
    ASSERT_NE(nullptr, threeD);
    const auto& counters = threeD->getTracker().getCounters();
    // Five counters as (RegionID, MetricID) pairs: four for region 1 and one for region 2, the id
    // of the third row. The "A3" row adds none.
    ASSERT_EQ(5U, counters.size());
    std::vector<std::pair<int, int>> kinds;
    for (const auto& c : counters)
        kinds.emplace_back(c->RegionID, c->MetricID);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 4}, {1, 5}, {2, 3}}), kinds);

    // Re-initialising reports the unnamed row no more; switching group
    // counting off removes the group counter.
    environment.getGroupCounting() = false;
    // Switching group counting off deletes the group counter, while the same tracker is kept.
    counter.init();
    const std::string again = takeConsole();
    EXPECT_FALSE(has(again, "skipped"));
    EXPECT_TRUE(has(again, "Group counter deleted"));
    EXPECT_EQ(nullptr, counter.getGroupCounter());
    EXPECT_EQ(tracking, counter.getTracking());
}

// The queue estimator is built when any zone row has a queue head zone, not
// only the first; it then times the people of every such row.
TEST_F(NormalCounterTest, QueueEstimatorForAHeadZoneOnAnyRow)
{
    using Row = sqlDatabase::ParamTableElement::ZoneParam;
    const std::vector<cv::Point> head{{20, 20}, {40, 20}, {40, 40}, {20, 40}};
    auto row = [](const char* id, std::vector<cv::Point> queueHead) {
        auto made = std::make_shared<Row>();
        made->getCameraId() = id;
        made->getInLine() = {{0, 60}, {159, 60}};
        made->getQueueHeadZone() = std::move(queueHead);
        return made;
    };
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<Row>> rows;
        std::vector<int> queueZones;
    };
    const Case cases[] = {
        {"first row", {row("1", head), row("2", {})}, {1}},
        {"second row", {row("1", {}), row("2", head)}, {2}},
        {"third row, after a three-point head", {row("1", {}), row("2", {{1, 1}, {9, 1}, {9, 9}}), row("3", head)}, {3}},
        {"no row", {row("1", {}), row("2", {})}, {}},
    };
    bench.params().getEnvironment().getMultipleLineCounting() = true;
    for (const Case& c : cases) {
        // Each case refreshes the zone rows and builds a new counter. The estimator's zone ids are
        // the camera ids of the rows that have a four-point head.
        bench.params().getScaledSetting().refresh({c.rows.begin(), c.rows.end()});
        NormalCounter counter(bench.services(), bench.geometry);
        counter.init();
        takeConsole();
        if (c.queueZones.empty()) {
            EXPECT_EQ(nullptr, counter.getQueueEstimator()) << c.name;
            continue;
        }
        ASSERT_NE(nullptr, counter.getQueueEstimator()) << c.name;
        std::vector<int> ids;
        for (const auto& zone : counter.getQueueEstimator()->getZones())
            ids.push_back(zone.id);
        EXPECT_EQ(c.queueZones, ids) << c.name;
    }
}

TEST_F(NormalCounterTest, EditedZoneGeometryCountsWithoutANewTracker)
{
    using Row = sqlDatabase::ParamTableElement::ZoneParam;
    auto row = std::make_shared<Row>();
    row->getCameraId() = "4";
    row->getInLine() = {{0, 60}, {159, 60}};
    auto& environment = bench.params().getEnvironment();
    environment.getMultipleLineCounting() = true;
    bench.params().getScaledSetting().refresh({row});
    NormalCounter counter(bench.services(), bench.geometry);
    counter.init();
    Tracking* tracking = counter.getTracking();
    ASSERT_NE(nullptr, tracking);

    auto edited = std::make_shared<Row>();
    edited->getCameraId() = "4";
    // The edited row keeps id "4" and the row count stays one, but its in-line becomes a vertical
    // line at x = 80. init must hand that line to the existing tracker's Incounter.
    edited->getInLine() = {{80, 0}, {80, 119}};
    bench.params().getScaledSetting().refresh({edited});
    counter.init();
    EXPECT_EQ(tracking, counter.getTracking()) << "same number of rows: the tracker stays";
    auto* threeD = dynamic_cast<ThreeDModeTracker*>(tracking->getTracker());
    ASSERT_NE(nullptr, threeD);
    const auto& counters = threeD->getTracker().getCounters();
    ASSERT_EQ(1U, counters.size());
    auto* line = dynamic_cast<Incounter<cv::Point>*>(counters.front().get());
    ASSERT_NE(nullptr, line);
    EXPECT_EQ(bench.params().getScaledSetting().getMultiTrackerZoneParams().front()->getInLine(),
              line->getLinePoints())
        << "the tracker counts on the edited line";
}

TEST_F(NormalCounterTest, WithoutCalibrationNothingIsCountedAndTheDepthViewIsBlack)
{
    NormalCounter counter(bench.services(), bench.geometry);
    counter.init();
    // getView returns nothing until a frame has been processed.
    EXPECT_TRUE(counter.getView(false).empty()) << "no views before the first frame";

    // Left camera half blue-green, right half red (BGR).
    cv::Mat frame(240, 640, CV_8UC3, cv::Scalar(200, 100, 0));
    frame(cv::Rect(320, 0, 320, 240)).setTo(cv::Scalar(0, 0, 220));
    // No calibration was written, so the frame gives no 3-D points. Nothing is detected, both
    // counts stay 0 and getHeight returns zeros.
    counter.process(frame, 15, 1.0F / 15.0F, false, 1);
    EXPECT_FALSE(counter.getRectifier().isCalibrated());
    EXPECT_TRUE(has(takeConsole(), "threeDPoint is empty"));
    EXPECT_FALSE(counter.wasFrameDetected());
    EXPECT_EQ(0, counter.getInCount());
    EXPECT_EQ(0, counter.getOutCount());
    EXPECT_EQ(cv::Point3f(0, 0, 0), counter.getHeight({80, 60}));

    struct Case {
        bool recordingView;
        cv::Vec3b left, right;
    } cases[] = {{false, {0, 100, 200}, {220, 0, 0}}, {true, {200, 100, 0}, {0, 0, 220}}};
    // The live view swaps red and blue in the single views, while the recording view keeps BGR
    // order.
    for (const Case& c : cases) {
        std::vector<cv::Mat> views = counter.getView(c.recordingView);
        ASSERT_EQ(4U, views.size());
        // The four views are left, depth, right and the whole pair. The single views are 160 x
        // 120, half of each 320 x 240 image, and the pair is 320 x 120.
        EXPECT_EQ(cv::Size(160, 120), views[0].size());
        EXPECT_EQ(c.left, views[0].at<cv::Vec3b>(60, 80)) << "left view, red and blue swapped for the live view";
        EXPECT_EQ(c.right, views[2].at<cv::Vec3b>(60, 80)) << "right view";
        EXPECT_EQ(CV_8UC1, views[1].type());
        EXPECT_EQ(cv::Size(160, 120), views[1].size());
        EXPECT_EQ(0, cv::countNonZero(views[1])) << "black depth view";
        EXPECT_EQ(cv::Size(320, 120), views[3].size());
        EXPECT_EQ((cv::Vec3b{200, 100, 0}), views[3].at<cv::Vec3b>(60, 80)) << "the whole pair is not swapped";
        // Painting a returned view must not change what the next getView returns.
        views[0].setTo(cv::Scalar(1, 1, 1));
        EXPECT_EQ(c.left, counter.getView(c.recordingView)[0].at<cv::Vec3b>(60, 80)) << "views are copies";
    }
}

TEST_F(NormalCounterTest, FramesOfChangingLightAreNotDetectedOrTracked)
{
    bench.writeCalibration();
    NormalCounter counter(bench.services(), bench.geometry);
    counter.init();
    ASSERT_TRUE(counter.getRectifier().isCalibrated());
    // Every second frame has bright stripes over 40 % of the image: a
    // flickering light. The brightness check judges after 15 s of frames.
    cv::Mat dim(240, 640, CV_8UC3, cv::Scalar(40, 40, 40));
    cv::Mat striped = dim.clone();
    // Stripes 4 pixels wide every 10 pixels cover 4 / 10 = 40 % of each striped frame.
    for (int x = 0; x < 640; x += 10)
        striped(cv::Rect(x, 0, 4, 240)).setTo(cv::Scalar(255, 255, 255));
    std::vector<bool> detected;
    for (int i = 0; i < 24; ++i) {
        // Frames alternate dim and striped, 24 in all, and the last argument numbers them from 1.
        counter.process(i % 2 == 0 ? dim : striped, 1, 1.0F, false, static_cast<unsigned>(i + 1));
        detected.push_back(counter.wasFrameDetected());
        if (!counter.wasFrameDetected()) {
            // A frame that is not detected skips tracking and counting: their stage times stay 0,
            // and no one is counted.
            EXPECT_EQ(0.0, counter.getStageTimes().last[NormalCounter::trackStage]);
            EXPECT_EQ(0.0, counter.getStageTimes().last[NormalCounter::countStage]);
            EXPECT_EQ(0, counter.getInCount());
        }
    }
    EXPECT_TRUE(detected.front()) << "frames are detected while the brightness check warms up";
    EXPECT_FALSE(detected.back()) << "the flickering light stops detection";
    EXPECT_FALSE(counter.getView(false).empty()) << "the views still show the frame";
}

}
