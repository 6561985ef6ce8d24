#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "util/ThreeDCalculationCamera.h"

using ThreeDCalculation::Camera;

namespace {

// A 320 x 240 working image whose intrinsic matrix gives a 90 degree
// horizontal field of view (principal point at the centre, fx = 160).
const cv::Size imageSize(320, 240);
const cv::Point centre(160, 120);

cv::Mat intrinsic(double fx, double fy)
{
    return (cv::Mat_<double>(3, 3) << fx, 0, 160, 0, fy, 120, 0, 0, 1);
}

Camera makeCamera()
{
    // fy = 120 / tan(30 deg): 60 degrees vertically.
    return Camera(intrinsic(160, 120 / std::tan(CV_PI / 6)), 16, 9, 1.0f, centre, imageSize);
}

}

TEST(ThreeDCalculationCameraTest, ConstructionAndRecalculation)
{
    Camera camera = makeCamera();
    EXPECT_NEAR(90.0, camera.fovX, 1e-9);
    EXPECT_NEAR(60.0, camera.fovY, 1e-9);
    EXPECT_EQ(16, camera.numberOfDisparities);
    EXPECT_EQ(9, camera.blockSize);
    EXPECT_EQ(centre, camera.principalPoint);
    EXPECT_EQ(imageSize, camera.imageSize);
    EXPECT_FLOAT_EQ(1.0f, camera.fovRatio);
    EXPECT_EQ(cv::Rect(16, 4, 311, 231), camera.validRegion);

    // The argument order of reCalculateCamera builds the same camera.
    Camera other(intrinsic(160, 120 / std::tan(CV_PI / 6)), 16, 9, centre, imageSize, 1.0f);
    EXPECT_EQ(camera.fovX, other.fovX);
    EXPECT_EQ(camera.validRegion, other.validRegion);

    // An empty matrix keeps the fields of view; the stored block size stays,
    // while the valid region follows the block size given now.
    camera.reCalculateCamera(cv::Mat(), 32, 15, cv::Point(150, 100), cv::Size(640, 480), 1.2f);
    EXPECT_NEAR(90.0, camera.fovX, 1e-9);
    EXPECT_NEAR(60.0, camera.fovY, 1e-9);
    EXPECT_EQ(32, camera.numberOfDisparities);
    EXPECT_EQ(9, camera.blockSize);
    EXPECT_EQ(cv::Point(150, 100), camera.principalPoint);
    EXPECT_EQ(cv::Size(640, 480), camera.imageSize);
    EXPECT_FLOAT_EQ(1.2f, camera.fovRatio);
    EXPECT_EQ(cv::Rect(32, 7, 625, 465), camera.validRegion);

    // A new matrix replaces them (fx = 80: 2 * atan(2) = 126.87 degrees).
    camera.reCalculateCamera(intrinsic(80, 80), 16, 9, centre, imageSize, 1.0f);
    EXPECT_NEAR(126.8699, camera.fovX, 1e-4);
}

TEST(ThreeDCalculationCameraTest, EveryCalculationHasAVersionOfItsOwn)
{
    // Whoever laid something out from a camera tells by the version whether
    // the camera was recalculated since, even with the same values, and
    // whether the camera it holds now is another one.
    Camera camera = makeCamera();
    Camera other = makeCamera();
    const std::uint64_t made = camera.getVersion();
    EXPECT_NE(0U, made);
    EXPECT_NE(made, other.getVersion());
    camera.reCalculateCamera(intrinsic(160, 120 / std::tan(CV_PI / 6)), 16, 9, centre, imageSize, 1.0f);
    EXPECT_NE(made, camera.getVersion());
    EXPECT_NE(other.getVersion(), camera.getVersion());
}

TEST(ThreeDCalculationCameraTest, LensType)
{
    Camera camera = makeCamera();
    const std::pair<double, int> cases[] = {{0.0, 0},   {68.99, 0}, {69.0, 1},  {103.9, 1},
                                            {104.0, 2}, {111.9, 2}, {112.0, 3}, {170.0, 3}};
    for (const auto& [fov, type] : cases) {
        camera.fovX = fov;
        EXPECT_EQ(type, camera.getLenType()) << fov;
    }
}

TEST(ThreeDCalculationCameraTest, FloorCoverage)
{
    const Camera camera = makeCamera();
    // pi is taken as 3.142, so the angles are 45.0058 and 30.0039 degrees, not 45 and 30.
    const cv::Size2f half = camera.generateCameraHalfCoverage(2.0f);
    EXPECT_NEAR(2.000407f, half.width, 2e-6f);
    EXPECT_NEAR(1.154882f, half.height, 2e-6f);
    EXPECT_EQ(half, ThreeDCalculation::getCoverageBasedOnCamereDistanceAngle(90.0, 60.0, 2.0f));
    EXPECT_EQ(cv::Size2f(0, 0), camera.generateCameraHalfCoverage(0.0f));

    // Principal point at the image centre: the full coverage is centred.
    const cv::Rect2f full = camera.generateCameraFullCoverage(half);
    EXPECT_FLOAT_EQ(2 * half.width, full.width);
    EXPECT_FLOAT_EQ(2 * half.height, full.height);
    EXPECT_FLOAT_EQ(-half.width, full.x);
    EXPECT_FLOAT_EQ(-half.height, full.y);

    // Off centre, scaled by the field-of-view factor:
    // x = -((190 - 16) * 1.5 * 2 / (160 - 16)), y = -((100 - 4) * 1.5 * 1 / (120 - 4)).
    Camera shifted(cv::Mat(), 16, 9, 1.5f, cv::Point(190, 100), imageSize);
    const cv::Rect2f moved = shifted.generateCameraFullCoverage(cv::Size2f(2.0f, 1.0f));
    EXPECT_FLOAT_EQ(-174.0f * 3.0f / 144.0f, moved.x);
    EXPECT_FLOAT_EQ(-96.0f * 1.5f / 116.0f, moved.y);
    EXPECT_FLOAT_EQ(6.0f, moved.width);
    EXPECT_FLOAT_EQ(3.0f, moved.height);
}

TEST(ThreeDCalculationCameraTest, PixelToFloor)
{
    const Camera camera = makeCamera();
    const float distance = 2.0f;
    const cv::Size2f half = camera.generateCameraHalfCoverage(distance);
    // Half the valid region is 155 x 115 pixels.
    const std::vector<cv::Point> pixels = {
        centre, {160 - 155, 120 - 115}, {160 + 155, 120 + 115}, {160 - 155, 120}, {160, 120 + 115},
    };
    const std::vector<cv::Point2f> expected = {
        {0, 0}, {-half.width, -half.height}, {half.width, half.height}, {-half.width, 0}, {0, half.height},
    };
    const auto floor = camera.convertTwoDPointListIntoThreePointList(pixels, distance);
    ASSERT_EQ(expected.size(), floor.size());
    for (std::size_t i = 0; i < floor.size(); ++i) {
        EXPECT_NEAR(expected[i].x, floor[i].x, 1e-5f) << pixels[i];
        EXPECT_NEAR(expected[i].y, floor[i].y, 1e-5f) << pixels[i];
    }
    EXPECT_TRUE(camera.convertTwoDPointListIntoThreePointList({}, distance).empty());

    // A wider factor widens the angle: k = (2 + 1) / 2 at ratio 1 covers 135 degrees.
    Camera wide = makeCamera();
    wide.fovRatio = 2.0f;
    const cv::Point2f edge = wide.convertRatioPixelToRealPoint(-1.0f, 0.0f, 1.0f);
    EXPECT_NEAR(std::tan(67.5 * 3.142 / 180), edge.x, 1e-4);
    EXPECT_EQ(0.0f, edge.y);
}

TEST(ThreeDCalculationCameraTest, FloorToPixel)
{
    const Camera camera = makeCamera();  // valid region (16, 4, 311, 231)
    const cv::Size2f half(2.0f, 1.0f);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        cv::Size2f half;
        cv::Point2f real;
        cv::Point expected;
    };
    const Case cases[] = {
        {half, {0, 0}, centre},
        {half, {2, 1}, {16 + 311, 4 + 231}},   // ratio 1 lands on the valid region's far edge
        {half, {-2, -1}, {16, 4}},             // ratio -1 on its near edge
        {half, {1, -0.5f}, {160 + 167 / 2, 120 - 116 / 2}},
        {half, {0.3f, 0}, {160 + static_cast<int>(167 * 0.15f), 120}},  // truncated toward zero
        {{0, 0}, {0, 0}, {-1, -1}},
        {{0, 0}, {5, 5}, {-1, -1}},
        {{0, 1}, {5, 0}, {-1, -1}},          // one zero side cannot be divided by
        {half, {inf, 0}, {-1, -1}},
        {half, {std::numeric_limits<float>::quiet_NaN(), 0}, {-1, -1}},
        {half, {1e12f, 0}, {-1, -1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, camera.convertRealPointToFloorPixelPoint(c.half, c.real)) << c.half << " " << c.real;
}
