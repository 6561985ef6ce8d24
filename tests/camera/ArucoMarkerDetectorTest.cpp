/*
 * Tests the ArUco marker detector on synthetic side-by-side frames with a rectifier built from
 * written rig files. The detector reads time only through a lambda that returns the fixture's now,
 * so time-outs move only when a case advances now. The cases cover publishing after five sightings
 * of marker 45, the ceiling-height table by lens, the 30-second time-out of marker mode with
 * pausing, and what happens with no rectifier.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include <opencv2/aruco.hpp>
#include <opencv2/imgproc.hpp>

#include "camera/ArucoMarkerDetector.h"
#include "params/ParamTable.h"
#include "sim/StereoRig.h"
#include "tests/support/HandlerRoot.h"
#include "tests/support/RectifierHarness.h"

namespace {

using Clock = std::chrono::steady_clock;

// A side-by-side frame (RGB) with the given markers, each drawn with a
// white quiet zone, centred at the given points of the left image.
cv::Mat frameWith(const std::vector<std::pair<int, cv::Point>>& markers, int side = 100)
{
    // The frame is 1920 wide, and marker centres are given in left-image coordinates.
    cv::Mat frame(720, 1920, CV_8UC3, cv::Scalar(120, 120, 120));
    const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_50);
    for (const auto& [id, centre] : markers) {
        cv::Mat marker;
        // A 1-bit border drawn from the 4×4 dictionary of 50 markers.
        cv::aruco::drawMarker(dictionary, id, side, marker, 1);
        cv::Mat withBorder;
        // The quiet zone is side / 4 on each edge; side 100 gives a 150 × 150 patch.
        cv::copyMakeBorder(marker, withBorder, side / 4, side / 4, side / 4, side / 4, cv::BORDER_CONSTANT, 255);
        cv::cvtColor(withBorder, withBorder, cv::COLOR_GRAY2RGB);
        // The patch is centred on the given point and must lie inside the frame, otherwise the
        // cv::Rect region makes OpenCV raise an error; for example centre (480, 360) covers x 405
        // to 555.
        withBorder.copyTo(frame(cv::Rect(centre.x - withBorder.cols / 2, centre.y - withBorder.rows / 2,
                                         withBorder.cols, withBorder.rows)));
    }
    return frame;
}

class ArucoMarkerDetectorTest : public ::testing::Test {
protected:
    ArucoMarkerDetectorTest()
        : detector(bed.handler(), [this] { return now; })
    {
        // The rig files must be written before harness.make() creates the rectifier from them.
        testsupport::RectifierHarness::writeRigFiles(stereoSim::StereoRig(), {10}, 10);
        rectifier = harness.make();
        rectifier->init();
    }

    testsupport::HandlerRoot bed;
    testsupport::RectifierHarness harness;
    std::unique_ptr<Rectifier> rectifier;
    Clock::time_point now = Clock::time_point(std::chrono::hours(1000));
    ArucoMarkerDetector detector;
};

TEST_F(ArucoMarkerDetectorTest, PublishesOnTheFifthSightingOfMarker45Only)
{
    const cv::Mat frame = frameWith({{12, {320, 260}}, {45, {480, 360}}});
    const cv::Mat original = frame.clone();
    // Four sightings are not enough; only the fifth detect call publishes a result.
    for (int i = 1; i <= 4; ++i) {
        detector.detect(frame, rectifier.get());
        EXPECT_FALSE(detector.isFound()) << "sighting " << i;
    }
    detector.detect(frame, rectifier.get());
    const auto result = detector.getResult();
    ASSERT_TRUE(result.found);
    // A NORM_INF of 0 means not one pixel of the input changed, so the markers are drawn on a
    // separate copy.
    EXPECT_EQ(0, cv::norm(frame, original, cv::NORM_INF)) << "the analysed frame is not drawn on";
    EXPECT_GT(cv::norm(detector.getMarkedFrame(), original, cv::NORM_INF), 0) << "the copy shows the markers";

    // The line runs through marker 45's centre along its x axis; the out
    // line is the same line reversed.
    ASSERT_EQ(2U, result.inLine.size());
    // The in line and the out line share their end points in swapped order.
    EXPECT_EQ(result.inLine[0], result.outLine[1]);
    EXPECT_EQ(result.inLine[1], result.outLine[0]);
    EXPECT_EQ(4U, result.markerOutline.size());
    EXPECT_EQ(4U, result.detectionZone.size());
    // The midpoint of the in line is compared with the mean of the four outline corners (each
    // weighted 0.25); marker 45's centre is (480, 360).
    const cv::Point2f middle = (cv::Point2f(result.inLine[0]) + cv::Point2f(result.inLine[1])) * 0.5F;
    cv::Point2f outlineCentre(0, 0);
    for (const cv::Point& p : result.markerOutline)
        outlineCentre += cv::Point2f(p) * 0.25F;
    EXPECT_LT(cv::norm(middle - outlineCentre), 3.0) << "marker 12 is not used";

    // Lens 100 (the default) and about the drawn marker's area.
    const float expected = ArucoMarkerDetector::heightFromArea(100.0 * 100.0, 100);
    // The expected area 100 × 100 is the marker without its quiet zone, checked with a 5%
    // tolerance.
    EXPECT_NEAR(expected, result.ceilingHeight, expected * 0.05F);
}

TEST_F(ArucoMarkerDetectorTest, HeightTableByLens)
{
    struct Case {
        double area;
        int lens;
        float height;
    };
    // With area 300, lens 160 gives 3.43, lens 100 gives 3.9, and lens 120 gives 0.0; area 0 with
    // lens 160 gives 6.24.
    for (const Case c : {Case{300, 160, 3.43F}, Case{0, 160, 6.24F}, Case{300, 100, 3.9F}, Case{300, 120, 0.0F}})
        EXPECT_FLOAT_EQ(c.height, ArucoMarkerDetector::heightFromArea(c.area, c.lens)) << c.area << " " << c.lens;
}

TEST_F(ArucoMarkerDetectorTest, TimesOutAfterThirtyWholeSecondsButNotWhilePaused)
{
    auto& facility = bed.handler().getParamTable().getFacility();
    facility.setMarkerDetectionMode(true);
    const cv::Mat empty = frameWith({});
    detector.detect(empty, rectifier.get());
    // The first detect call in marker mode starts the 30-second count.
    EXPECT_EQ(30, detector.getRemainingTime());
    // 30.999 s later marker mode is still on, so only whole seconds count toward the time-out.
    now += std::chrono::milliseconds(30999);
    detector.detect(empty, rectifier.get());
    EXPECT_TRUE(facility.getMarkerDetectionMode());

    // While paused no time-out check is made, even though about 36 s have passed since the start.
    detector.setPause(true);
    now += std::chrono::seconds(5);
    detector.detect(empty, rectifier.get());
    EXPECT_TRUE(facility.getMarkerDetectionMode()) << "paused: no time-out check";
    EXPECT_TRUE(detector.getResult().paused);
    // Pausing does not restart the count: the first unpaused detect call sees more than 30 s,
    // turns marker mode off and reports a negative remaining time.
    detector.setPause(false);
    detector.detect(empty, rectifier.get());
    EXPECT_FALSE(facility.getMarkerDetectionMode());
    EXPECT_LT(detector.getRemainingTime(), 0);

    // reset restores the full 30 s and the -1 sentinel for ceiling height.
    detector.reset();
    EXPECT_EQ(30, detector.getRemainingTime());
    EXPECT_EQ(-1.0F, detector.getCeilingHeight());
}

TEST_F(ArucoMarkerDetectorTest, WithoutARectifierNothingIsSearched)
{
    const cv::Mat frame = frameWith({{45, {480, 360}}});
    // Six frames, one more than the five needed, still find nothing when no rectifier is given.
    for (int i = 0; i < 6; ++i)
        detector.detect(frame, nullptr);
    EXPECT_FALSE(detector.isFound());
}

}
