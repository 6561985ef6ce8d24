/*
 * Tests the legacy EmptyDetector in three settings. Alone, it must give a black display and depth
 * image of the working size and report no one. Its zone rectangle follows the tuning region, and
 * it must be re-initialised after a change. Inside a NormalCounter built from
 * legacy::earlierCounterParts(true), it makes the stereo pipeline track and count nobody. With
 * earlierCounterParts(false), the counter instead gets the depth detector and one entry and one
 * exit counter for each zone row. AnalyzerTestBed supplies the parameters, services, geometry and
 * the clock that is advanced between frames.
 */
#include <gtest/gtest.h>

#include "counting/NormalCounter.h"
#include "legacy/EarlierCounterParts.h"
#include "legacy/EmptyDetector.h"
#include "legacy/Incounter.h"
#include "legacy/Outcounter.h"
#include "params/ParamTable.h"
#include "tests/support/AnalyzerTestBed.h"
#include "tracking/ThreeDModeTracker.h"
#include "tracking/Tracking.h"

using testsupport::AnalyzerTestBed;

TEST(EmptyDetectorTest, ReportsNobodyOnABlackImageOverTheTuningRegion)
{
    AnalyzerTestBed bench;
    auto& params = bench.params();
    const cv::Size working = params.getScaledSetting().getSize();
    legacy::EmptyDetector detector(params);
    detector.init();
    const cv::Mat& display = detector.getDisplayImage();
    EXPECT_EQ(CV_8UC1, display.type());
    EXPECT_EQ(working, display.size());
    EXPECT_EQ(0, cv::countNonZero(display));
    EXPECT_EQ(working, detector.getDepthImage().size());
    const cv::Rect whole(0, 0, working.width, working.height);
    ASSERT_TRUE(params.getScaledSetting().getValidTuningRegion().empty());
    EXPECT_EQ(whole, detector.getZoneRect()) << "no tuning region: the whole image";

    // Every point is set to (0, 0, 1) and the mask covers the whole image, so the detector gets
    // full input, yet it still reports an empty, non-null list.
    cv::Mat points(working, CV_32FC3, cv::Scalar(0.0F, 0.0F, 1.0F));
    cv::Mat mask(working, CV_8UC1, cv::Scalar(255));
    cv::Mat none;
    auto mats = std::make_shared<DetectionInterface::DepthMapAnalyzerMats>(
        DetectionInterface::DepthMapAnalyzerMats{points, mask, none});
    const auto* found = detector.process(mats, true);
    ASSERT_NE(nullptr, found);
    EXPECT_TRUE(found->empty());

    // A tuning region of four points: its bounding rectangle; of two points: the whole image.
    params.getEnvironment().getValidTuningRegion() = {{10, 10}, {50, 10}, {50, 40}, {10, 40}};
    // The scaled setting copies the environment's region only on refresh, and the detector reads
    // it only in init, so both calls are needed before the zone changes.
    params.getScaledSetting().refresh({});
    const auto& region = params.getScaledSetting().getValidTuningRegion();
    ASSERT_EQ(4U, region.size());
    detector.init();
    EXPECT_EQ(cv::boundingRect(region), detector.getZoneRect());
    EXPECT_NE(whole, detector.getZoneRect());
    params.getEnvironment().getValidTuningRegion() = {{10, 10}, {50, 50}};
    params.getScaledSetting().refresh({});
    ASSERT_EQ(2U, params.getScaledSetting().getValidTuningRegion().size());
    detector.init();
    // Two points do not make a region, so the zone falls back to the whole working image.
    EXPECT_EQ(whole, detector.getZoneRect());
}

TEST(EmptyDetectorTest, TheStereoCounterWithItTracksNobodyAndShowsABlackDepthView)
{
    AnalyzerTestBed bench;
    // The calibration is written before init so that the rectifier comes up calibrated, which the
    // assertion below relies on.
    bench.writeCalibration();
    NormalCounter counter(bench.services(), bench.geometry, NormalCounter::DataFiles(),
                          legacy::earlierCounterParts(true));
    counter.init();
    ASSERT_NE(nullptr, dynamic_cast<legacy::EmptyDetector*>(counter.getDetector()));
    ASSERT_TRUE(counter.getRectifier().isCalibrated());
    // A bright block on a dark floor in both halves: something the depth
    // detector would look at.
    cv::Mat frame(240, 640, CV_8UC3, cv::Scalar(40, 40, 40));
    frame(cv::Rect(120, 80, 60, 60)).setTo(cv::Scalar(220, 220, 220));
    frame(cv::Rect(440, 80, 60, 60)).setTo(cv::Scalar(220, 220, 220));
    for (unsigned i = 1; i <= 5; ++i) {
        counter.process(frame, 15, 1.0F / 15.0F, false, i);
        // Moving the test clock about one frame period at the 15 fps passed to process.
        bench.advance(std::chrono::milliseconds(66));
    }
    EXPECT_TRUE(counter.wasFrameDetected());
    ASSERT_NE(nullptr, counter.getPersons());
    EXPECT_TRUE(counter.getPersons()->empty());
    EXPECT_EQ(0, counter.getInCount());
    EXPECT_EQ(0, counter.getOutCount());
    // The depth view, at index 1, must be a black 160 x 120 single-channel image whether or not a
    // recording is being made.
    for (const bool recording : {false, true}) {
        const std::vector<cv::Mat> views = counter.getView(recording);
        ASSERT_EQ(4U, views.size());
        EXPECT_EQ(CV_8UC1, views[1].type());
        EXPECT_EQ(cv::Size(160, 120), views[1].size());
        EXPECT_EQ(0, cv::countNonZero(views[1]));
    }
}

// Multiple-line counting with two zone rows for camera ids "3" and "8" must give four counters.
// They are ordered by region, then by metric, with the entry counter (metric 1) before the exit
// counter (metric 2). Every counter is an Incounter, and the exit ones are Outcounters as well.
TEST(EmptyDetectorTest, EarlierPartsBuildOneEarlierEntryAndExitCounterPerRegion)
{
    AnalyzerTestBed bench;
    using Row = sqlDatabase::ParamTableElement::ZoneParam;
    auto row = [](const char* id, int y) {
        auto made = std::make_shared<Row>();
        made->getCameraId() = id;
        // The in and out lines share the same y but run in opposite directions, so one movement
        // counts as entry on one line and exit on the other.
        made->getInLine() = {{0, y}, {159, y}};
        made->getOutLine() = {{159, y}, {0, y}};
        return made;
    };
    bench.params().getEnvironment().getMultipleLineCounting() = true;
    bench.params().getScaledSetting().refresh({row("3", 40), row("8", 80)});
    NormalCounter counter(bench.services(), bench.geometry, NormalCounter::DataFiles(),
                          legacy::earlierCounterParts(false));
    counter.init();
    EXPECT_EQ(nullptr, dynamic_cast<legacy::EmptyDetector*>(counter.getDetector())) << "the depth detector";
    auto* threeD = dynamic_cast<ThreeDModeTracker*>(counter.getTracking()->getTracker());
    ASSERT_NE(nullptr, threeD);
    const auto& counters = threeD->getTracker().getCounters();
    ASSERT_EQ(4U, counters.size());
    std::vector<std::pair<int, int>> kinds;
    for (const auto& c : counters) {
        EXPECT_NE(nullptr, dynamic_cast<legacy::Incounter*>(c.get()));
        kinds.emplace_back(c->RegionID, c->MetricID);
    }
    EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 1}, {3, 2}, {8, 1}, {8, 2}}), kinds);
    EXPECT_NE(nullptr, dynamic_cast<legacy::Outcounter*>(counters[1].get()));
    auto* entry = dynamic_cast<legacy::Incounter*>(counters[0].get());
    ASSERT_EQ(1U, entry->getLineSegments().size()) << "initialised by the hub";
}
