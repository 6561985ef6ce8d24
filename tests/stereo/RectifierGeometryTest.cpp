/*
 * Runs the full rectifier, built by the test harness from the rig files, on rendered frames of the
 * standing scene, and checks its geometry against the rig and the scene ground truth. For each
 * frame size, area limit and matcher setting, red floor marks must sit on one row in both
 * rectified images at the floor disparity. The free floor must reproject to the ceiling height and
 * the right directions, the heads must give the people's heights, and the unreachable left strip
 * must stay missing. The fixture captures Debug output in a string stream for the test's whole
 * life.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "sim/SceneGroundTruth.h"
#include "sim/StereoSceneRenderer.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/RectifierHarness.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"

using stereoSim::SceneGroundTruth;
using stereoSim::SceneScript;
using stereoSim::StereoRig;
using stereoSim::StereoSceneRenderer;

namespace {

bool valid(const cv::Vec3f& p)
{
    // Matched points have a positive depth below 100; missing ones carry 10000.
    return p[2] > 0 && p[2] < 100;
}

// Centroid of the strongly red pixels inside a window.
cv::Point2d redCentroid(const cv::Mat& image, cv::Rect window)
{
    window &= cv::Rect(0, 0, image.cols, image.rows);
    double sx = 0, sy = 0, sw = 0;
    for (int y = window.y; y < window.y + window.height; ++y)
        for (int x = window.x; x < window.x + window.width; ++x) {
            const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
            const double w = std::max(0.0, p[2] - std::max(p[0], p[1]) - 80.0);
            sx += w * x;
            sy += w * y;
            sw += w;
        }
    return sw > 0 ? cv::Point2d(sx / sw, sy / sw) : cv::Point2d(-1, -1);
}

class RectifierGeometryTest : public ::testing::Test {
protected:
    RectifierGeometryTest()
    {
        // Debug writes into console while the fixture lives; the destructor detaches it before
        // console goes away.
        Debug::getInstance().setOutputForTesting(&console, true);
        // The slight fisheye distortion makes the checks cover undistortion as well.
        rigSettings.distortion = cv::Vec4d(0.03, -0.01, 0, 0);
    }
    ~RectifierGeometryTest() override { Debug::getInstance().setOutputForTesting(nullptr, false); }

    std::ostringstream console;
    testsupport::TempRoot root;
    testsupport::ParamDatabase db{root};
    StereoRig::Settings rigSettings;
};

}

TEST_F(RectifierGeometryTest, RenderedFramesGiveAlignedRowsFloorDepthAndHeadHeights)
{
    // The standing scene with painted marks on free floor, rendered with a
    // slightly distorted fisheye rig; the rectifier takes the rig's
    // calibration file on its first start.
    const StereoRig rig(rigSettings);
    testsupport::RectifierHarness::writeRigFiles(rig, {10}, std::nullopt);
    SceneScript scene = SceneScript::named("standing", 11);
    const std::vector<cv::Point2d> marks = {{0, 0}, {1.4, 0}, {-1.4, 0}, {0, 1.0}, {0, -1.0}};
    for (const auto& m : marks)
        scene.addMark({m, 0.1, {0, 0, 255}});
    const double H = rig.getCeilingHeight();

    struct Case {
        cv::Size frame;
        int maxArea;
        int block;
        int disparities;
        cv::Size working;
    };
    // MaxArea 19200 = 160 × 120 and 76800 = 320 × 240 match the working sizes that the size
    // assertion below requires.
    const Case cases[] = {
        {{640, 240}, 19200, 7, 16, {160, 120}},
        {{1920, 720}, 19200, 7, 16, {160, 120}},
        {{1920, 720}, 76800, 9, 32, {320, 240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frame << " MaxArea " << c.maxArea);
        testsupport::RectifierHarness h;
        h.camera.getMaxArea() = c.maxArea;
        h.blockSize = c.block;
        h.disparities = c.disparities;
        auto rect = h.make();
        rect->init();
        ASSERT_TRUE(rect->isCalibrated());

        StereoSceneRenderer::Settings renderSettings;
        renderSettings.frameSize = c.frame;
        const StereoSceneRenderer renderer(rig, renderSettings, 11);
        const cv::Mat frame = renderer.render(scene, 1.0, 15);
        cv::Mat pair, points;
        ASSERT_TRUE(rect->process(frame, pair, &points, false));
        ASSERT_EQ(c.working, rect->getWorkingSize());
        ASSERT_EQ(cv::Size(2 * c.working.width, c.working.height), pair.size());
        ASSERT_EQ(c.working, points.size());
        ASSERT_EQ(CV_32FC3, points.type());
        // px scales pixel tolerances from 160 x 120: 1 there, 2 at 320 x 240.
        const double px = c.working.height / 120.0;

        // Rectified rows: each mark lies on the same row in both images, where
        // the rig projects it, and its horizontal shift is the floor's disparity.
        const cv::Mat left = pair(rect->getCropRect());
        const cv::Mat right = pair(rect->getDisplayCropRect());
        const double floorDisparity = rig.workingProjection(10, c.working)(0, 0) * rig.getBaseline() / H;
        for (const auto& m : marks) {
            const cv::Point2d expected = rig.projectWorking({m.x, m.y, H}, 10, c.working);
            // The search window's half-size is 4 px at 160 x 120: 9 x 9 there, 17 x 17 at 320 x
            // 240.
            const int reach = cvRound(4 * px);
            const cv::Point2d l = redCentroid(left, cv::Rect(cv::Point(expected) - cv::Point(reach, reach),
                                                              cv::Size(2 * reach + 1, 2 * reach + 1)));
            const cv::Point2d r = redCentroid(
                right, cv::Rect(cv::Point(expected) - cv::Point(reach + cvRound(floorDisparity), reach),
                                cv::Size(2 * reach + 1, 2 * reach + 1)));
            ASSERT_GE(l.x, 0) << m;
            ASSERT_GE(r.x, 0) << m;
            EXPECT_LT(std::abs(l.y - r.y), 0.5) << "mark " << m;
            EXPECT_LT(cv::norm(l - expected), 0.5) << "mark " << m;
            EXPECT_NEAR(floorDisparity, l.x - r.x, 0.05 * floorDisparity) << "mark " << m;
        }

        // Floor: over the free floor the median distance is the ceiling height
        // within 2 %, and on a grid of floor positions the point image points
        // in the direction of the position within 0.6 pixel.
        SceneGroundTruth::Settings truthSettings;
        truthSettings.working = c.working;
        truthSettings.fovIndex = 10;
        const auto people = SceneGroundTruth(renderer, truthSettings).frame(scene, 1.0);
        ASSERT_EQ(4u, people.size());
        // A person covers the pixels near the segment from the head pixel to
        // the pixel of the floor position below it.
        std::vector<cv::Point2d> feet;
        for (const auto& p : people)
            feet.push_back(rig.projectWorking({p.floor.x, p.floor.y, H}, 10, c.working));
        // Projects the pixel onto the segment from foot to head with t clamped to [0, 1] and
        // compares the distance with 16 scaled pixels; the 1e-9 floor avoids a division by zero
        // when the head pixel coincides with the foot pixel.
        auto nearPerson = [&](const cv::Point2d& pixel) {
            for (std::size_t i = 0; i < people.size(); ++i) {
                const cv::Point2d foot = feet[i];
                const cv::Point2d along = people[i].headWorking - foot;
                const double t = std::clamp((pixel - foot).dot(along) / std::max(along.dot(along), 1e-9), 0.0, 1.0);
                if (cv::norm(pixel - (foot + t * along)) < 16 * px)
                    return true;
            }
            return false;
        };
        const auto& matcher = rect->getBlockMatcher();
        // No disparity reaches the columns left of this; with minimum disparity 0, 16 disparities
        // and block 7 it is 0 + 15 + 3 = 18.
        const int strip = matcher->getMinDisparity() + matcher->getNumDisparities() - 1 + matcher->getBlockSize() / 2;
        std::vector<float> floorDistances;
        for (int y = 0; y < c.working.height; ++y)
            for (int x = strip; x < c.working.width; ++x) {
                const cv::Vec3f q = points.at<cv::Vec3f>(y, x);
                if (valid(q) && !nearPerson(cv::Point2d(x, y)))
                    floorDistances.push_back(q[2]);
            }
        // More than a fifth of the working area must remain as matched free floor, so the median
        // rests on many pixels.
        ASSERT_GT(floorDistances.size(), c.working.area() / 5);
        std::nth_element(floorDistances.begin(), floorDistances.begin() + floorDistances.size() / 2,
                         floorDistances.end());
        EXPECT_NEAR(H, floorDistances[floorDistances.size() / 2], 0.02 * H);

        // The focal length in working pixels turns pixel offsets into direction offsets.
        const double focal = rect->getLeftIntrinsicRect().at<double>(0, 0);
        int checked = 0;
        const cv::Matx34d P1 = rig.workingProjection(10, c.working);
        for (double y = -1.2; y <= 1.2; y += 0.2)
            for (double x = -1.6; x <= 1.6; x += 0.2) {
                // Projects a floor grid point covering ±1.6 by ±1.2 m in 0.2 m steps; grid points
                // near the borders, in the strip or near a person are skipped.
                const cv::Vec3d projected = P1 * cv::Vec4d(x, y, H, 1.0);
                const cv::Point2d pixel(projected[0] / projected[2], projected[1] / projected[2]);
                if (pixel.x < strip + 4 * px || pixel.x > c.working.width - 4 * px || pixel.y < 4 * px ||
                    pixel.y > c.working.height - 4 * px || nearPerson(pixel))
                    continue;
                const cv::Point at(cvRound(pixel.x), cvRound(pixel.y));
                const cv::Vec3f q = points.at<cv::Vec3f>(at);
                ASSERT_TRUE(valid(q)) << "floor " << x << ", " << y;
                const cv::Point2d direction(q[0] / q[2], q[1] / q[2]);
                // The expected direction is the floor position over H, corrected by the offset
                // from the exact pixel to the rounded one where q is read; 0.6 / focal is 0.6
                // pixel.
                EXPECT_LT(cv::norm(direction - cv::Point2d(x / H, y / H) - (cv::Point2d(at) - pixel) / focal),
                          0.6 / focal)
                    << "floor " << x << ", " << y << " read " << q;
                ++checked;
            }
        // More than 30 grid points must have passed the margins and the person exclusion.
        EXPECT_GT(checked, 30);

        // Heads: the top (the upper quartile of the heights in the 3 x 3
        // window at the head pixel, 5 x 5 at 320 x 240) within 3 cm of the
        // person's height, and above the floor position.
        for (const auto& p : people) {
            ASSERT_TRUE(p.inGrid);
            const cv::Point head(cvRound(p.headWorking.x), cvRound(p.headWorking.y));
            // radius is 1 at 160 x 120 (a 3 x 3 window) and 2 at 320 x 240 (5 x 5).
            const int radius = cvRound(px);
            std::vector<cv::Vec3f> around;
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx)
                    if (valid(points.at<cv::Vec3f>(head + cv::Point(dx, dy))))
                        around.push_back(points.at<cv::Vec3f>(head + cv::Point(dx, dy)));
            // More than 2r² valid points: over 2 of 9, or over 8 of 25.
            ASSERT_GT(around.size(), static_cast<std::size_t>(2 * radius * radius)) << "person " << p.id;
            std::sort(around.begin(), around.end(), [](const cv::Vec3f& a, const cv::Vec3f& b) { return a[2] < b[2]; });
            // Sorted by increasing distance, index (n - 1) / 4 lies in the nearest quarter, the
            // upper quartile of heights: index 2 for 9 points.
            const cv::Vec3f top = around[(around.size() - 1) / 4];
            EXPECT_NEAR(p.height, H - top[2], 0.03) << "person " << p.id;
            EXPECT_LT(cv::norm(cv::Point2d(top[0], top[1]) - p.floor), 0.08) << "person " << p.id;
        }

        // The left strip that no disparity reaches is missing (z = 10000) on
        // every row; right of it the floor is matched.
        int matchedNextToStrip = 0;
        for (int y = 0; y < c.working.height; ++y) {
            for (int x = 0; x < strip; ++x)
                ASSERT_EQ(10000.0f, points.at<cv::Vec3f>(y, x)[2]) << "column " << x << " row " << y;
            // Two columns right of the strip, more than three quarters of the rows (over 90 of 120
            // at 160 x 120) must be matched.
            matchedNextToStrip += valid(points.at<cv::Vec3f>(y, strip + 2)) ? 1 : 0;
        }
        EXPECT_GT(matchedNextToStrip, c.working.height * 3 / 4);
    }
}
