/*
 * Checks the depth-map detector on synthetic point images: flatPointImage turns a height map into
 * a point image under a given ceiling with a given floor pitch, and run wraps it with optional
 * foreground and noise masks and calls process. The tests follow the detector's steps: the height
 * map and its masks, blob sizes, the head filters called one at a time (filterByHeight,
 * filterByShoulderWidth, filterByLocation, filterBySmoothness), whole rendered scenes, and the
 * display variants drawn by generateDepthMapDisplay. Tests that change the scaled settings or the
 * shoulder width rebuild the detector with reinit; other settings are changed between runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "detection/DepthMapAnalyzer.h"
#include "detection/PinkPatch.h"
#include "sim/PointImageRenderer.h"
#include "tests/support/DetectionSettings.h"
#include "tests/support/FlatPointImage.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using tckCmn::humanPoint;
using testsupport::addDome;
using testsupport::flatPointImage;

namespace {

// The ceiling used both in the settings and for the point images, so heights come back unchanged.
constexpr float ceiling = 3.0F;
// Floor distance between neighbouring pixels: the dome at column 50 of a 160-wide image lies at
// (50 - 80) x 0.03 = -0.9 m.
constexpr float pitch = 0.03F;
// NaN marks a pixel without depth.
const float missing = std::numeric_limits<float>::quiet_NaN();

// A floor of height 0 at the working size 160 x 120.
cv::Mat floorHeights(cv::Size size = {160, 120}) { return cv::Mat::zeros(size, CV_32FC1); }

class DepthMapAnalyzerTest : public ::testing::Test {
protected:
    void SetUp() override { reinit(); }

    // Builds a new detector from the current settings and initialises it.
    void reinit()
    {
        detector = std::make_unique<DepthMapAnalyzer>(settings.params());
        detector->init();
    }

    // keepBody is passed on to process; false leaves the body rectangle empty.
    std::vector<humanPoint> run(const cv::Mat& points, const cv::Mat& foreground = cv::Mat(),
                                const cv::Mat& noise = cv::Mat(), bool keepBody = true)
    {
        auto mats = std::make_shared<DetectionInterface::DepthMapAnalyzerMats>(points, foreground, noise);
        return *detector->process(mats, keepBody);
    }

    std::vector<humanPoint> runHeights(const cv::Mat& heights, float ceilingHeight = ceiling)
    {
        return run(flatPointImage(heights, ceilingHeight, pitch));
    }

    testsupport::DetectionSettings settings;
    std::unique_ptr<DepthMapAnalyzer> detector;
};

// A blob of constant height (the detection map is 1 inside it).
void addBlock(cv::Mat& heights, const cv::Rect& area, float height) { heights(area).setTo(height); }

}

// ---- height map ----

TEST_F(DepthMapAnalyzerTest, FrameWithoutDepthHasNoDetectionPixelsEvenWithPatching)
{
    // Patching is on, yet with no depth anywhere there is no blob for it to patch.
    settings.blockMatching.getPatchBlobNa() = 1;
    const cv::Mat heights(120, 160, CV_32FC1, cv::Scalar(missing));
    EXPECT_TRUE(runHeights(heights).empty());
    EXPECT_EQ(cv::countNonZero(detector->getDetectionMap()), 0);
    // Every missing pixel is 255 in the invalid mask.
    EXPECT_EQ(cv::countNonZero(detector->getInvalidMask() == 255), 160 * 120);
    double low = 0, high = 0;
    cv::minMaxLoc(detector->getRawHeight(), &low, &high);
    // Missing depth goes into the raw height as ceiling minus 10000, here -9997, at every pixel.
    EXPECT_FLOAT_EQ(static_cast<float>(low), ceiling - 10000.0F);
    EXPECT_FLOAT_EQ(static_cast<float>(high), ceiling - 10000.0F);
}

TEST_F(DepthMapAnalyzerTest, FrameBelowTheThresholdStretchesToZero)
{
    cv::Mat heights = floorHeights();
    for (int u = 0; u < heights.cols; ++u)
        heights.col(u).setTo(0.4F + 0.003F * static_cast<float>(u));  // 0.4 .. 0.88, all below 1.0
    EXPECT_TRUE(runHeights(heights).empty());
    EXPECT_EQ(cv::countNonZero(detector->getDetectionMap()), 0);
    EXPECT_EQ(cv::countNonZero(detector->getBlobHeight()), 0);
}

// With patch 0 the patching depends on ceiling and lens: at 100 degrees a 2.2 m ceiling patches
// and 2.4 m does not; at 90 degrees 2.4 m patches and 2.6 m does not. Patch 1 patches at 3 m;
// patch 2 never does.
TEST_F(DepthMapAnalyzerTest, MissingDepthNextToADetectionIsPatchedBySettingCeilingAndLens)
{
    struct Case {
        int patch;
        float ceiling;
        int degree;
        bool patched;
    };
    const Case cases[] = {
        {0, 3.0F, 100, false}, {0, 2.2F, 100, true}, {0, 2.4F, 100, false}, {0, 2.4F, 90, true},
        {0, 2.6F, 90, false},  {1, 3.0F, 100, true}, {2, 2.2F, 90, false},  {2, 3.0F, 100, false},
    };
    cv::Mat heights = floorHeights();
    addBlock(heights, {40, 40, 20, 20}, 1.7F);
    heights.at<float>(50, 61) = missing;  // two pixels right of the block's last column
    heights.at<float>(50, 66) = missing;  // seven pixels away: beyond the 7 x 7 window
    for (const Case& c : cases) {
        settings.blockMatching.getPatchBlobNa() = c.patch;
        settings.environment.getCeilingHeight() = c.ceiling;
        settings.camera.getCameraDegree() = c.degree;
        // The ceiling is passed to the point image as well, so the block stays at 1.7 m.
        runHeights(heights, c.ceiling);
        const std::string label = std::to_string(c.patch) + " " + std::to_string(c.ceiling) + " " +
                                  std::to_string(c.degree);
        EXPECT_EQ(detector->getDetectionMap().at<uchar>(50, 61), c.patched ? 1 : 0) << label;
        // A patched pixel is also 255 in the blob height.
        EXPECT_EQ(detector->getBlobHeight().at<uchar>(50, 61), c.patched ? 255 : 0) << label;
        // The pixel beyond the window is never patched, and the block's centre is always detected.
        EXPECT_EQ(detector->getDetectionMap().at<uchar>(50, 66), 0) << label;
        EXPECT_EQ(detector->getDetectionMap().at<uchar>(50, 50), 1) << label;
    }
}

TEST_F(DepthMapAnalyzerTest, NoisePixelsAreRemovedOnlyWhileTheNoiseMapIsOn)
{
    cv::Mat heights = floorHeights();
    addBlock(heights, {40, 40, 20, 20}, 1.7F);
    cv::Mat noise = cv::Mat::zeros(120, 160, CV_8UC1);
    noise(cv::Rect(40, 40, 10, 20)).setTo(1);
    const cv::Mat points = flatPointImage(heights, ceiling, pitch);

    // With the noise map on, noise pixels are cleared in the depth image and the detection map but
    // keep 1.7 m in the raw height, so the noise is removed after the raw height is made.
    settings.pinkPatch.getPinkPatch() = true;
    run(points, cv::Mat(), noise);
    EXPECT_FLOAT_EQ(detector->getDepthImage().at<float>(50, 45), 0.0F);
    EXPECT_EQ(detector->getDetectionMap().at<uchar>(50, 45), 0);
    EXPECT_FLOAT_EQ(detector->getDepthImage().at<float>(50, 55), 1.7F);
    EXPECT_EQ(detector->getDetectionMap().at<uchar>(50, 55), 1);
    EXPECT_FLOAT_EQ(detector->getRawHeight().at<float>(50, 45), 1.7F);

    // A mask of another size is not applied.
    run(points, cv::Mat(), cv::Mat::ones(60, 80, CV_8UC1));
    EXPECT_EQ(detector->getDetectionMap().at<uchar>(50, 45), 1);

    // With the map off the same noise mask changes nothing.
    settings.pinkPatch.getPinkPatch() = false;
    run(points, cv::Mat(), noise);
    EXPECT_FLOAT_EQ(detector->getDepthImage().at<float>(50, 45), 1.7F);
    EXPECT_EQ(detector->getDetectionMap().at<uchar>(50, 45), 1);
}

TEST_F(DepthMapAnalyzerTest, EverythingOutsideTheFloorSpaceIsMasked)
{
    // The polygon covers columns 0 to 79, so the zone rectangle is its 80-wide bounding box.
    settings.scaled.floorSpace = {{0, 0}, {79, 0}, {79, 119}, {0, 119}};
    reinit();
    EXPECT_EQ(detector->getZoneRect(), cv::Rect(0, 0, 80, 120));
    cv::Mat heights = floorHeights();
    // The block reaches from column 70 to 89, across the polygon's right edge.
    addBlock(heights, {70, 40, 20, 20}, 1.7F);
    runHeights(heights);
    EXPECT_EQ(detector->getDetectionMap().at<uchar>(50, 79), 1);  // on the polygon's edge: inside
    EXPECT_EQ(detector->getDetectionMap().at<uchar>(50, 80), 0);
    EXPECT_FLOAT_EQ(detector->getDepthImage().at<float>(50, 79), 1.7F);
    EXPECT_FLOAT_EQ(detector->getDepthImage().at<float>(50, 80), 0.0F);
    // The raw height is not masked by the floor space.
    EXPECT_FLOAT_EQ(detector->getRawHeight().at<float>(50, 80), 1.7F);

    // Fewer than 3 points: the whole image.
    settings.scaled.floorSpace = {{0, 0}, {79, 0}};
    reinit();
    EXPECT_EQ(detector->getZoneRect(), cv::Rect(0, 0, 160, 120));
}

TEST_F(DepthMapAnalyzerTest, ForegroundMaskOfTheZoneSizeRemovesBackgroundPixels)
{
    cv::Mat heights = floorHeights();
    // Two domes whose floor positions are -0.9 m and 0.9 m.
    addDome(heights, {50, 60}, 8, 1.7F, 1.2F);
    addDome(heights, {110, 60}, 8, 1.75F, 1.2F);
    const cv::Mat points = flatPointImage(heights, ceiling, pitch);
    ASSERT_EQ(run(points).size(), 2U);

    cv::Mat foreground(120, 160, CV_8UC1, cv::Scalar(255));
    // The background square covers columns 90 to 129 and rows 40 to 79, around the dome at (110,
    // 60).
    foreground(cv::Rect(90, 40, 40, 40)).setTo(0);
    const auto found = run(points, foreground);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].pixel, cv::Point(50, 60));

    // Another size is ignored.
    EXPECT_EQ(run(points, foreground(cv::Rect(0, 0, 100, 100))).size(), 2U);
}

// ---- detector ----

TEST_F(DepthMapAnalyzerTest, EachFrameReplacesTheList)
{
    cv::Mat heights = floorHeights();
    addDome(heights, {50, 60}, 8, 1.7F, 1.2F);
    // Each process returns a fresh list: the same frame twice gives one head each time, and an
    // empty floor gives none.
    EXPECT_EQ(runHeights(heights).size(), 1U);
    EXPECT_EQ(runHeights(heights).size(), 1U);
    EXPECT_TRUE(runHeights(floorHeights()).empty());
}

TEST_F(DepthMapAnalyzerTest, DomeGivesOneHeadWithItsPositionHeightAndRectangles)
{
    cv::Mat heights = floorHeights();
    addDome(heights, {50, 60}, 8, 1.7F, 1.2F);
    const auto found = runHeights(heights);
    ASSERT_EQ(found.size(), 1U);
    const humanPoint& head = found[0];
    // The head is the dome's top pixel, at its peak height and at floor x = (50 - 80) x 0.03 =
    // -0.9; class 0 marks a point that is kept with no label.
    EXPECT_EQ(head.pixel, cv::Point(50, 60));
    EXPECT_FLOAT_EQ(head.height, 1.7F);
    EXPECT_NEAR(head.position.x, -0.9F, 1e-5);
    EXPECT_NEAR(head.position.y, 0.0F, 1e-5);
    EXPECT_EQ(head.classValue, 0);
    EXPECT_TRUE(head.headRect.contains(head.pixel));
    EXPECT_TRUE((head.bodyRect & head.headRect) == head.headRect);  // the body rectangle surrounds the head
    EXPECT_EQ(head.corners, humanPoint::defaultCorners());

    const cv::Rect blob = cv::boundingRect(detector->getDetectionMap());
    // The body rectangle's expected top-left is that of the valid rectangle made from the
    // detection map's bounding box.
    const cv::Rect r = DepthMapAnalyzer::makeValidRect({160, 120}, blob.x, blob.y, blob.width, blob.height);
    const auto withoutBody = run(flatPointImage(heights, ceiling, pitch), cv::Mat(), cv::Mat(), false);
    ASSERT_EQ(withoutBody.size(), 1U);
    // Without the body the rectangle has zero size at that corner, and the head rectangle is
    // unchanged.
    EXPECT_EQ(withoutBody[0].bodyRect, cv::Rect(r.x, r.y, 0, 0));
    EXPECT_EQ(withoutBody[0].headRect, head.headRect);
}

TEST_F(DepthMapAnalyzerTest, BlobOfTheMinimumAreaIsDroppedAndOnePixelMoreIsSearched)
{
    // A blob minimum of 12 pixels with the floor-area check turned off by a minimum size of 0.
    settings.scaled.gaussian = 5;
    settings.scaled.minBlobArea = 12.0F;
    settings.tracking.getBlobMinSize() = 0.0F;
    reinit();
    cv::Mat heights = floorHeights();
    // The 4 x 3 block has exactly 12 pixels, and the taller pixel gives it a maximum; a blob of
    // the minimum area is dropped.
    addBlock(heights, {60, 60, 4, 3}, 1.6F);
    heights.at<float>(61, 61) = 1.7F;
    EXPECT_TRUE(runHeights(heights).empty());
    // A pixel below the block's last row makes 13, and the blob is kept.
    heights.at<float>(63, 61) = 1.6F;  // thirteen pixels
    EXPECT_EQ(runHeights(heights).size(), 1U);
}

TEST_F(DepthMapAnalyzerTest, BlobWhoseFloorAreaEqualsTheMinimumIsDropped)
{
    settings.scaled.gaussian = 5;
    settings.scaled.minBlobArea = 0.0F;
    reinit();
    cv::Mat heights = floorHeights();
    const cv::Rect block(60, 60, 5, 4);
    addBlock(heights, block, 1.6F);
    heights.at<float>(61, 62) = 1.7F;
    const cv::Mat points = flatPointImage(heights, ceiling, 0.05F);
    const cv::Vec3f first = points.at<cv::Vec3f>(block.y, block.x);
    const cv::Vec3f last = points.at<cv::Vec3f>(block.y + block.height - 1, block.x + block.width - 1);
    // The area spans the block's first and last pixel centres, 4 by 3 pitches of 0.05 m.
    const float area = (last[0] - first[0]) * (last[1] - first[1]);

    // A floor area equal to the minimum drops the blob, and the blob is recorded with its area.
    settings.tracking.getBlobMinSize() = area;
    EXPECT_TRUE(run(points).empty());
    // The dropped blob reaches the human height range: it is measured.
    ASSERT_EQ(detector->getBlobsDroppedBySize().size(), 1U);
    EXPECT_FLOAT_EQ(detector->getBlobsDroppedBySize()[0].floorArea, area);
    const float minHeight = settings.environment.getHumanMinHeight();
    // A human minimum of 1.75 m is above the 1.7 m peak, so the dropped blob is no longer
    // recorded.
    settings.environment.getHumanMinHeight() = 1.75F;
    EXPECT_TRUE(run(points).empty());
    EXPECT_TRUE(detector->getBlobsDroppedBySize().empty()) << "below the human height range";
    settings.environment.getHumanMinHeight() = minHeight;
    // One float step below the area keeps the blob, so only an area at or below the minimum drops
    // it.
    settings.tracking.getBlobMinSize() = std::nextafter(area, 0.0F);
    EXPECT_EQ(run(points).size(), 1U);
    EXPECT_TRUE(detector->getBlobsDroppedBySize().empty());
    // Pixel distances for the two-dimensional tracker skip the floor-area
    // check; the heat-map detection mode tracks on the floor whatever
    // LegacyTracking says.
    settings.tracking.getBlobMinSize() = 0.8F;
    // With LegacyTracking 1 even a minimum of 0.8 m² drops nothing; detection mode 3 applies the
    // floor-area check again.
    settings.tracking.getLegacyTracking() = 1;
    EXPECT_EQ(run(points).size(), 1U);
    EXPECT_TRUE(detector->getBlobsDroppedBySize().empty());
    settings.environment.getDetectionMode() = 3;
    EXPECT_TRUE(run(points).empty());
    EXPECT_EQ(detector->getBlobsDroppedBySize().size(), 1U);
}

TEST_F(DepthMapAnalyzerTest, HeightFilterKeepsMaximaWithinTheHumanRangeInclusive)
{
    struct Case {
        float height;
        bool kept;
    };
    // The human range is 1.3 to 1.9 m with both ends kept; one float step outside either end, or
    // NaN, is dropped.
    const Case cases[] = {
        {1.9F, true},  {std::nextafter(1.9F, 2.0F), false}, {1.3F, true},
        {std::nextafter(1.3F, 0.0F), false}, {missing, false},
    };
    // A floor point image only to get the x and y planes that filterByHeight reads.
    const cv::Mat points = flatPointImage(floorHeights({20, 20}), ceiling, pitch);
    std::vector<cv::Mat> planes;
    cv::split(points, planes);
    for (const Case& c : cases) {
        const cv::Mat height(20, 20, CV_32FC1, cv::Scalar(c.height));
        const auto kept = detector->filterByHeight({{10, 10}}, height, planes[0], planes[1], {0, 0},
                                                   cv::Rect(0, 0, 20, 20), true);
        EXPECT_EQ(kept.size(), c.kept ? 1U : 0U) << c.height;
    }
}

TEST_F(DepthMapAnalyzerTest, InfiniteFloorPositionFallsBackToTheBlobCentreWithFloorDistances)
{
    const cv::Mat height(20, 20, CV_32FC1, cv::Scalar(1.7F));
    cv::Mat x(20, 20, CV_32FC1, cv::Scalar(0.5F)), y(20, 20, CV_32FC1, cv::Scalar(0.25F));
    x.at<float>(10, 10) = std::numeric_limits<float>::infinity();
    // The head's x is infinite: only that coordinate is taken from the fallback point, -1.5, while
    // y keeps the plane's 0.25.
    auto kept = detector->filterByHeight({{10, 10}}, height, x, y, {-1.5F, 2.5F}, cv::Rect(0, 0, 20, 20), true);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(kept.front().position, cv::Point2f(-1.5F, 0.25F));

    settings.tracking.getLegacyTracking() = 1;
    // With LegacyTracking 1 the fallback is not used and the infinite x is kept.
    kept = detector->filterByHeight({{10, 10}}, height, x, y, {-1.5F, 2.5F}, cv::Rect(0, 0, 20, 20), true);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_TRUE(std::isinf(kept.front().position.x));
}

TEST_F(DepthMapAnalyzerTest, HeadWhoseRectanglesLieThirtyPercentInTheZoneIsSkipped)
{
    // A strip of 100 x 1 pixels, 1 mm apart: the head region is the whole
    // strip. The zone rectangle covers 30 or 31 of its columns.
    settings.scaled.size = {200, 20};
    const cv::Mat height(1, 100, CV_32FC1, cv::Scalar(1.7F));
    cv::Mat x(1, 100, CV_32FC1), y(1, 100, CV_32FC1, cv::Scalar(0.0F));
    for (int c = 0; c < 100; ++c)
        x.at<float>(0, c) = 0.001F * static_cast<float>(c);
    // The head rectangle spans columns 100 to 199; a zone 100 + inside wide covers `inside` of its
    // 100 columns.
    const cv::Rect r(100, 5, 100, 1);
    for (const int inside : {30, 31}) {
        settings.scaled.floorSpace = {{0, 0}, {99 + inside, 0}, {99 + inside, 19}, {0, 19}};
        reinit();
        ASSERT_EQ(detector->getZoneRect().width, 100 + inside);
        const auto kept = detector->filterByHeight({{50, 0}}, height, x, y, {0, 0}, r, true);
        // 30 columns, 30 percent, skip the head; 31 keep it, so more than 30 percent must lie in
        // the zone.
        EXPECT_EQ(kept.size(), inside == 31 ? 1U : 0U) << inside;
    }
}

TEST_F(DepthMapAnalyzerTest, CloseHeadsAreReducedToTheTallest)
{
    struct Case {
        float distance;
        bool crowded;
        std::vector<int> classes;  // of the kept points, tallest first
    };
    const Case cases[] = {
        {0.15F, false, {0}},      // closer than 0.2 m: removed even when crowded
        {0.15F, true, {0}},
        {0.30F, false, {0}},      // within the shoulder width 0.4 m
        {0.30F, true, {0, 3}},
        {0.50F, false, {0, 0}},
    };
    // Heads closer than 0.2 m are always removed; up to the 0.4 m shoulder width they are removed,
    // or kept with class 3 in crowded mode; 0.5 m apart both stay.
    settings.tracking.getShoulderWidth3D() = 0.4F;
    reinit();
    for (const Case& c : cases) {
        settings.tracking.getCrowdedMode() = c.crowded;
        std::list<humanPoint> points(2);
        points.front().height = 1.6F;  // the lower one first: sorting puts it second
        points.front().position = {c.distance, 0.0F};
        points.back().height = 1.8F;
        // The filter sorts by height, so the 1.8 m point comes first whatever the input order.
        detector->filterByShoulderWidth(points);
        std::vector<int> classes;
        for (const humanPoint& p : points)
            classes.push_back(p.classValue);
        EXPECT_EQ(classes, c.classes) << c.distance << " " << c.crowded;
        EXPECT_FLOAT_EQ(points.front().height, 1.8F);
    }
}

TEST_F(DepthMapAnalyzerTest, LabelledHeadGoesOnSuppressingTheHeadsAfterIt)
{
    settings.tracking.getShoulderWidth3D() = 0.4F;
    reinit();
    auto chain = [] {
        std::list<humanPoint> points(3);
        float x = 0.0F, h = 1.8F;
        for (humanPoint& p : points) {
            p.position = {x, 0.0F};
            p.height = h;
            x += 0.3F;
            h -= 0.1F;
        }
        return points;
    };
    std::list<humanPoint> points = chain();
    detector->filterByShoulderWidth(points);
    // The middle point, 0.3 m from the first, is removed; the third is 0.6 m from the first and is
    // not compared with the removed one.
    EXPECT_EQ(points.size(), 2U);  // the middle one goes, the third is 0.6 m from the first

    settings.tracking.getCrowdedMode() = true;
    points = chain();
    detector->filterByShoulderWidth(points);
    // In crowded mode the middle point is kept with class 3 and still suppresses the third, 0.3 m
    // from it.
    ASSERT_EQ(points.size(), 3U);
    EXPECT_EQ(points.back().classValue, 3);  // 0.3 m from the labelled middle one
}

TEST_F(DepthMapAnalyzerTest, PixelDistancesUseTheScaledShoulderWidth)
{
    settings.tracking.getLegacyTracking() = 1;
    settings.scaled.shoulderWidth = 12.0F;
    reinit();
    // In legacy mode distances are in pixels and compared squared: 12 x 12 = 144.
    EXPECT_FLOAT_EQ(detector->getShoulderWidthSq(), 144.0F);
    for (const int apart : {11, 12}) {
        std::list<humanPoint> points(2);
        points.front().height = 1.8F;
        points.back().height = 1.7F;
        points.back().pixel = {apart, 0};
        points.back().position = {5.0F, 5.0F};  // floor distances are not used
        detector->filterByShoulderWidth(points);
        // 11 px apart is within the width and the lower point goes; 12 px is not, so only a
        // distance below the width removes.
        EXPECT_EQ(points.size(), apart == 12 ? 2U : 1U) << apart;
    }
}

TEST_F(DepthMapAnalyzerTest, HeadOffItsBlobIsRemovedOrLabelled)
{
    cv::Mat labels = cv::Mat::ones(10, 10, CV_32SC1);
    // The left half is blob 1 and the right half blob 2; the second point lies on blob 2.
    labels(cv::Rect(5, 0, 5, 10)).setTo(2);
    for (const bool crowded : {false, true}) {
        settings.tracking.getCrowdedMode() = crowded;
        std::list<humanPoint> points{humanPoint(2, 2), humanPoint(7, 2)};
        // A point off the given blob is removed, or kept with class 4 in crowded mode; the point
        // on the blob stays class 0.
        detector->filterByLocation(points, labels, 1);
        ASSERT_EQ(points.size(), crowded ? 2U : 1U);
        EXPECT_EQ(points.front().classValue, 0);
        if (crowded)
            EXPECT_EQ(points.back().classValue, 4);
    }
}

TEST_F(DepthMapAnalyzerTest, LowerHeadReachedByASmoothSlopeIsRemoved)
{
    struct Case {
        std::vector<int> profile;  // one row, the taller head at column 0
        int strength;
        bool reached;
        bool crowded;
    };
    // The walk from the taller head goes on over steps down of less than 10 and over rises up to
    // the strength; a rise of 3 stops it at strength 2 but not at 3.
    const Case cases[] = {
        {{200, 191, 182, 173, 164}, 2, true, false},   // steps of 9 down
        {{200, 191, 182, 173, 164}, 2, true, true},
        {{200, 190, 180, 170, 160}, 2, false, false},  // a step of 10 stops it
        {{200, 195, 198, 190, 185}, 2, false, false},  // 3 up with a tolerance of 2
        {{200, 195, 198, 190, 185}, 3, true, false},
    };
    for (const Case& c : cases) {
        settings.tracking.getSmoothnessFilterStrength() = c.strength;
        settings.tracking.getCrowdedMode() = c.crowded;
        cv::Mat image(1, static_cast<int>(c.profile.size()), CV_8UC1);
        for (std::size_t i = 0; i < c.profile.size(); ++i)
            image.at<uchar>(0, static_cast<int>(i)) = static_cast<uchar>(c.profile[i]);
        std::list<humanPoint> points{humanPoint(0, 0), humanPoint(static_cast<int>(c.profile.size()) - 1, 0)};
        detector->filterBySmoothness(points, image);
        const bool removed = points.size() == 1;
        EXPECT_EQ(removed, c.reached && !c.crowded) << c.strength << " " << c.profile[1];
        // A reached lower head is removed, or kept with class 5 in crowded mode.
        if (c.crowded)
            EXPECT_EQ(points.back().classValue, c.reached ? 5 : 0);
    }
}

TEST_F(DepthMapAnalyzerTest, LocationFilterZoneNeedsThreePoints)
{
    cv::Mat heights = floorHeights();
    addDome(heights, {50, 60}, 8, 1.7F, 1.2F);   // floor (-0.9, 0)
    addDome(heights, {110, 60}, 8, 1.75F, 1.2F); // floor (0.9, 0)
    // A zone of two points is ignored and both domes stay.
    settings.tracking.getThreeDDetectionPointLocationFilterZone() = {{-1.2F, -0.3F}, {-0.6F, -0.3F}};
    EXPECT_EQ(runHeights(heights).size(), 2U);
    // A four-point zone around (-0.9, 0) keeps only the dome inside it.
    settings.tracking.getThreeDDetectionPointLocationFilterZone() = {
        {-1.2F, -0.3F}, {-0.6F, -0.3F}, {-0.6F, 0.3F}, {-1.2F, 0.3F}};
    const auto found = runHeights(heights);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].pixel, cv::Point(50, 60));
}

TEST_F(DepthMapAnalyzerTest, PointImageOfAnotherSizeOrTypeGivesAnEmptyList)
{
    // An 80 x 60 image does not match the 160 x 120 working size, so even a clear dome gives
    // nothing; so does a 64-bit type or an empty image.
    cv::Mat heights = floorHeights({80, 60});
    addDome(heights, {40, 30}, 8, 1.7F, 1.2F);
    EXPECT_TRUE(runHeights(heights).empty());
    cv::Mat wrongType;
    flatPointImage(floorHeights(), ceiling, pitch).convertTo(wrongType, CV_64FC3);
    EXPECT_TRUE(run(wrongType).empty());
    EXPECT_TRUE(run(cv::Mat()).empty());
}

// ---- people of a rendered scene ----

namespace {

struct SceneCase {
    stereoSim::SceneScript scene;
    std::vector<int> detectable;  // ids of the people who must be found
};

stereoSim::SceneScript standingPeople(const std::vector<std::pair<cv::Point2d, double>>& people)
{
    // Ids start at 1 in list order, as pose ids when matching.
    stereoSim::SceneScript scene("test", 3);
    int id = 1;
    for (const auto& [at, height] : people) {
        scene.addPerson(stereoSim::SceneScript::stander(id, height, at, 0.4 * id, 0.0, 1.0));
        ++id;
    }
    return scene;
}

}

TEST_F(DepthMapAnalyzerTest, FindsEveryPersonOfAnExactPointImage)
{
    const stereoSim::StereoRig rig;
    const stereoSim::PointImageRenderer renderer(rig, {});
    const auto scene = standingPeople({{{-0.7, -0.45}, 1.75}, {{0.7, -0.45}, 1.62}, {{0.0, 0.0}, 1.84},
                                       {{-0.7, 0.45}, 1.70}, {{0.7, 0.45}, 1.58}});
    // An exact point image of five people at time 0.5; each pose is matched to the nearest found
    // point on the floor.
    const auto found = run(renderer.render(scene, 0.5));
    ASSERT_EQ(found.size(), 5U);
    for (const auto& pose : scene.posesAt(0.5)) {
        const auto match = std::min_element(found.begin(), found.end(), [&](const humanPoint& a, const humanPoint& b) {
            return cv::norm(a.position - cv::Point2f(pose.position)) < cv::norm(b.position - cv::Point2f(pose.position));
        });
        EXPECT_NEAR(match->height, pose.height, 0.05) << pose.id;
        EXPECT_LT(cv::norm(match->position - cv::Point2f(pose.position)), 0.08) << pose.id;
    }
}

TEST_F(DepthMapAnalyzerTest, HeadNearTheAxisIsFoundAtItsPixelHeightAndFloorPosition)
{
    // Off the axis the camera sees the side of the body below the head, and
    // the smoothing pulls the maximum towards it (about 3 px and 5 cm at
    // 0.8 m from the axis under a 3 m ceiling); near the axis the head is
    // found where it is.
    const stereoSim::StereoRig rig;
    const stereoSim::PointImageRenderer renderer(rig, {});
    // Places no more than 0.25 m from the axis, where the head is found within 2 px and 5 cm.
    const cv::Point2d places[] = {{0.0, 0.0}, {0.2, 0.0}, {0.0, -0.25}, {-0.2, 0.15}, {0.15, 0.2}};
    for (const cv::Point2d& at : places) {
        const double height = 1.72;
        const auto found = run(renderer.render(standingPeople({{at, height}}), 0.5));
        ASSERT_EQ(found.size(), 1U) << at;
        // The head top as the point at ceiling height minus the person's height, projected into
        // the working image.
        const cv::Point2d head = renderer.project({at.x, at.y, rig.getCeilingHeight() - height});
        EXPECT_LE(cv::norm(cv::Point2d(found[0].pixel) - head), 2.0) << at;
        EXPECT_NEAR(found[0].height, height, 0.05) << at;
        EXPECT_NEAR(found[0].position.x, at.x, 0.05) << at;
        EXPECT_NEAR(found[0].position.y, at.y, 0.05) << at;
    }
}

TEST_F(DepthMapAnalyzerTest, ClosePairGivesOnePointAndAShortPersonNone)
{
    const stereoSim::StereoRig rig;
    const stereoSim::PointImageRenderer renderer(rig, {});
    const auto pair = standingPeople({{{-0.15, 0.0}, 1.80}, {{0.15, 0.0}, 1.70}});
    // Two people 0.3 m apart give one point, at the taller one's 1.80 m.
    const auto found = run(renderer.render(pair, 0.5));
    ASSERT_EQ(found.size(), 1U);
    EXPECT_NEAR(found[0].height, 1.80, 0.05);

    const auto shortPerson = standingPeople({{{0.5, 0.3}, 1.20}});
    EXPECT_TRUE(run(renderer.render(shortPerson, 0.5)).empty());
    // A 1.20 m person is below the 1.3 m minimum: the blob is there but gives no point.
    EXPECT_GT(cv::countNonZero(detector->getDetectionMap()), 0);  // it is a blob, only too low
}

TEST_F(DepthMapAnalyzerTest, ResultDoesNotDependOnTheNumberOfThreads)
{
    const stereoSim::StereoRig rig;
    const stereoSim::PointImageRenderer renderer(rig, {});
    std::vector<std::pair<cv::Point2d, double>> people;
    // Fifteen people on a 5 x 3 grid 0.45 m apart, heights 1.55 to 1.83 m.
    for (int i = 0; i < 15; ++i)
        people.push_back({{-0.9 + 0.45 * (i % 5), -0.45 + 0.45 * (i / 5)}, 1.55 + 0.02 * i});
    const cv::Mat points = renderer.render(standingPeople(people), 0.5);

    auto key = [](const humanPoint& p) {
        return std::make_tuple(p.pixel.x, p.pixel.y, p.height, p.position.x, p.position.y, p.headRect.x,
                               p.headRect.width, p.bodyRect.x, p.bodyRect.width, p.classValue);
    };
    // The lists are compared sorted, as the order of points may differ between thread counts.
    auto sortedKeys = [&](const std::vector<humanPoint>& list) {
        std::vector<decltype(key(list[0]))> keys;
        for (const humanPoint& p : list)
            keys.push_back(key(p));
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    const int saved = cv::getNumThreads();
    cv::setNumThreads(1);
    const auto single = run(points);
    cv::setNumThreads(4);
    const auto four = run(points);
    // The thread count is restored before the checks, so a failure does not leave it changed.
    cv::setNumThreads(saved);
    EXPECT_GE(single.size(), 5U);
    EXPECT_EQ(sortedKeys(single), sortedKeys(four));
}

// ---- views ----

namespace {

class DepthMapViewTest : public DepthMapAnalyzerTest {
protected:
    void SetUp() override
    {
        DepthMapAnalyzerTest::SetUp();
        std::filesystem::create_directories(root.file("/home/pi/projects/Ombrevale"));
        // The host kind is set for these tests and reset to unset in TearDown.
        hostKind::setDevelopmentHost(true);
        Debug::getInstance().setOutputForTesting(&log, true);
        heights = floorHeights();
        addDome(heights, {50, 60}, 8, 1.7F, 1.2F);                  // floor (-0.9, 0)
        // The scene holds a dome, a block too tall, a shelf in the human range, a block below the
        // floor and a square with no depth.
        addBlock(heights, {120, 30, 4, 4}, 2.3F);                   // above the human maximum
        addBlock(heights, {130, 90, 10, 10}, 1.5F);                 // a shelf the noise map learns
        addBlock(heights, {5, 100, 6, 6}, -0.5F);                   // below the floor
        heights(cv::Rect(20, 10, 5, 5)).setTo(missing);             // no depth
        points = flatPointImage(heights, ceiling, pitch);
    }

    void TearDown() override
    {
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    // A noise map that has learnt the shelf in one frame.
    std::unique_ptr<PinkPatch> learntNoiseMap()
    {
        settings.pinkPatch.getPinkPatch() = true;
        // With this growth rate and these triggers one frame of the shelf alone is enough to put
        // the shelf in the noise mask.
        settings.pinkPatch.getPinkPatchGrowthRate() = 600.0F;
        settings.pinkPatch.getPinkPatchUpperTrigger() = 1.0F;
        settings.pinkPatch.getPinkPatchLowerTrigger() = 0.5F;
        auto map = std::make_unique<PinkPatch>(settings.params(), PinkPatch::defaultDevicePath);
        map->init();
        cv::Mat shelfOnly = floorHeights();
        addBlock(shelfOnly, {130, 90, 10, 10}, 1.5F);
        map->postProcessDepthMap(flatPointImage(shelfOnly, ceiling, pitch), 0.1F);
        return map;
    }

    void draw(int variant, int frame = 1, const PinkPatch* noise = nullptr,
              const DetectionInterface::PeopleList& people = {})
    {
        // The view variant is chosen by the DMapAdvance setting read when the display is drawn.
        settings.displayControl.getDMapAdvance() = variant;
        detector->generateDepthMapDisplay(people, frame, noise);
    }

    const cv::Mat& view() const { return detector->getDisplayImage(); }

    testsupport::TempRoot root;
    std::ostringstream log;
    cv::Mat heights;
    cv::Mat points;
};

}

TEST_F(DepthMapViewTest, GreyViewShowsHeightsUpToTheHumanMaximumWithBlackHeads)
{
    const auto found = run(points);
    // The shelf at 1.5 m is in the human range and counts as a head; the 2.3 m block does not.
    ASSERT_EQ(found.size(), 2U);  // the dome and the shelf
    draw(0);
    ASSERT_EQ(view().type(), CV_8UC1);
    EXPECT_EQ(view().at<uchar>(102, 7), 0);    // below the floor
    EXPECT_EQ(view().at<uchar>(31, 121), 255); // above the maximum
    EXPECT_EQ(view().at<uchar>(60, 50), 0);    // the head's circle
    const float side = detector->getRawHeight().at<float>(60, 55);
    // Other pixels are height x 255 / 1.9, saturated at 0 and 255; a 1.5 m pixel would be 201.
    EXPECT_EQ(view().at<uchar>(60, 55), cv::saturate_cast<uchar>(side * 255.0F / 1.9F));
}

TEST_F(DepthMapViewTest, ColourViewBlanksMissingDepthAndGreysNoiseOnlyWithANoiseMap)
{
    const auto noise = learntNoiseMap();
    ASSERT_GT(cv::countNonZero(noise->getNoiseMask()), 0);
    run(points, cv::Mat(), noise->getNoiseMap());
    draw(1, 1, noise.get());
    ASSERT_EQ(view().type(), CV_8UC3);
    // Missing depth is black, the learnt shelf is grey 125 and the head's circle is red.
    EXPECT_EQ(view().at<cv::Vec3b>(12, 22), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(view().at<cv::Vec3b>(95, 135), cv::Vec3b(125, 125, 125));
    EXPECT_EQ(view().at<cv::Vec3b>(60, 50), cv::Vec3b(0, 0, 255));

    draw(1, 1, nullptr);
    // Without a noise map the shelf is not greyed.
    EXPECT_NE(view().at<cv::Vec3b>(95, 135), cv::Vec3b(125, 125, 125));

    // A noise map that has not seen a frame yet: reported, drawn without noise.
    auto fresh = std::make_unique<PinkPatch>(settings.params(), PinkPatch::defaultDevicePath);
    fresh->init();
    log.str("");
    draw(1, 1, fresh.get());
    // A map that has not run is reported on Debug and the view is drawn without noise.
    EXPECT_NE(log.str().find("Pink Patch process not yet run"), std::string::npos);
    EXPECT_NE(view().at<cv::Vec3b>(95, 135), cv::Vec3b(125, 125, 125));
}

TEST_F(DepthMapViewTest, FilterZoneViewKeepsOnlyBlueOutsideThePolygon)
{
    settings.tracking.getThreeDDetectionPointLocationFilterZone() = {{-1.2F, -0.3F}, {-0.6F, -0.3F}, {-0.6F, 0.3F},
                                                                     {-1.2F, 0.3F}};
    run(points);
    draw(2);
    ASSERT_EQ(view().type(), CV_8UC3);
    const cv::Vec3b inside = view().at<cv::Vec3b>(60, 55), outside = view().at<cv::Vec3b>(31, 121);
    // Inside the zone the view is grey, equal in all channels and above 0; outside only blue is
    // left.
    EXPECT_EQ(inside[0], inside[1]);
    EXPECT_EQ(inside[1], inside[2]);
    EXPECT_GT(inside[0], 0);
    EXPECT_EQ(outside, cv::Vec3b(255, 0, 0));
}

TEST_F(DepthMapViewTest, TopViewShowsHeightsZonesAndPeopleOnTheFloor)
{
    // Three-dimensional counting must be on for the zone lines to be drawn.
    settings.environment.getThreeDCounting() = true;
    DetectionScaledSettings::ZoneLines zone;
    zone.inLine3D = {{-1.0F, -1.0F}, {1.0F, -1.0F}};
    settings.scaled.zones = {zone};
    humanPoint last;
    last.position = {1.5F, 1.5F};
    // The person's last position (1.5, 1.5) is drawn in red on the floor view.
    const DetectionInterface::PeopleList people{std::make_shared<tckCmn::People>(last)};
    run(points);
    draw(3, 1, nullptr, people);
    ASSERT_EQ(view().type(), CV_8UC3);
    // The head at (-0.9, 0): (1.7 - 1.3) x 255 / 0.6 = 170, at (56, 60) or
    // beside it (the circles of lower neighbours may cover its pixel).
    double brightest = 0;
    cv::minMaxLoc(view()(cv::Rect(55, 59, 3, 3)), nullptr, &brightest);
    EXPECT_EQ(brightest, 170.0);
    EXPECT_EQ(view().at<cv::Vec3b>(40, 53), cv::Vec3b(49, 202, 49));  // first point of the in line
    EXPECT_EQ(view().at<cv::Vec3b>(40, 80), cv::Vec3b(49, 202, 49));  // on the line
    EXPECT_EQ(view().at<cv::Vec3b>(90, 120), cv::Vec3b(0, 0, 255));   // the person
    // The block below the floor is outside the human range and stays black.
    EXPECT_EQ(view().at<cv::Vec3b>(100, 30), cv::Vec3b(0, 0, 0));     // below the human range

    settings.environment.getThreeDCounting() = false;
    draw(3);
    // With three-dimensional counting off the in line is not drawn.
    EXPECT_EQ(view().at<cv::Vec3b>(40, 80), cv::Vec3b(0, 0, 0));
}

TEST_F(DepthMapViewTest, RecordingViewStretchesHeightsAndMarksNoise)
{
    const auto noise = learntNoiseMap();
    run(points, cv::Mat(), noise->getNoiseMap());
    // A non-empty recording filename chooses the recording view whatever the variant.
    settings.recording.setFilename("recording.h264");
    draw(3, 1, noise.get());  // the variant is ignored while recording
    settings.recording.setFilename("");
    ASSERT_EQ(view().type(), CV_8UC1);
    // Heights are stretched by the frame's highest point, the 2.3 m block, to 255.
    EXPECT_EQ(view().at<uchar>(31, 121), 255);  // the frame's highest point
    EXPECT_EQ(view().at<uchar>(102, 7), 0);     // below the floor counts as 0
    // The shelf in the noise map is marked with its own grey.
    EXPECT_EQ(view().at<uchar>(95, 135), 219);
    EXPECT_EQ(view().at<uchar>(60, 50), 0);
}

TEST_F(DepthMapViewTest, UnknownVariantKeepsTheViewAndRedrawsTheFrameNumber)
{
    run(points);
    draw(0, 3);
    cv::Mat expected = view().clone();
    cv::putText(expected, "1", cv::Point(5, 13), cv::FONT_HERSHEY_PLAIN, 0.5, cv::Scalar(255, 255, 255), 1,
                cv::LINE_AA);
    // Variant 7 is not drawn, so the view from frame 3 stays and only the number is drawn over it,
    // without clearing the old one; 65537 shows as "1", as the expected image shows.
    draw(7, 65537);
    EXPECT_EQ(cv::norm(view(), expected, cv::NORM_INF), 0.0);
}
