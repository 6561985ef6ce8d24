/*
 * Tests ceilingHeightEstimator on hand-built and rendered point images, together with its
 * smoothing helpers getGauss and convolute1d. Point images are CV_32FC3 with z as distance, and -1
 * is the estimator's answer when it finds no height.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sim/PointImageRenderer.h"
#include "sim/SceneScript.h"
#include "sim/StereoRig.h"
#include "stereo/CeilingHeightEstimator.h"

namespace {

// A point image whose first `counts[i]` pixels lie at distance `depths[i]`;
// the rest carry no depth.
cv::Mat layeredImage(const std::vector<std::pair<float, int>>& layers)
{
    // Every pixel starts at z = 10000, the no-depth value; layers fill pixels in row-major order,
    // so together they may hold at most 10000 pixels.
    cv::Mat points(100, 100, CV_32FC3, cv::Vec3f(0.0F, 0.0F, 10000.0F));
    int at = 0;
    for (const auto& [depth, count] : layers)
        for (int i = 0; i < count; ++i, ++at)
            points.at<cv::Vec3f>(at / 100, at % 100) = cv::Vec3f(0.1F, 0.2F, depth);
    return points;
}

TEST(CeilingHeightEstimatorTest, HistogramCasesGiveTheFarthestStrongPeakUpToSevenMetres)
{
    struct Case {
        const char* what;
        std::vector<std::pair<float, int>> layers;
        double expected;  // -1: no estimate
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"no valid depth", {}, -1.0},
        {"only infinite and NaN depths", {{inf, 50}, {std::nanf(""), 50}}, -1.0},
        {"a single plane", {{3.0F, 2000}}, 3.0},
        {"floor and fewer heads", {{2.8F, 3000}, {1.1F, 1200}}, 2.8},
        {"a peak beyond seven metres is skipped", {{8.5F, 3000}, {3.2F, 2500}}, 3.2},
        {"a weak far peak is no floor", {{4.0F, 100}, {2.5F, 3000}}, 2.5},
        {"nothing beyond two metres", {{1.6F, 3000}}, -1.0},
    };
    for (const auto& c : cases) {
        // Cases with an estimate need only lie within 10 cm of the expected depth; the others must
        // return exactly -1.
        const double estimate = ceilingHeightEstimator(layeredImage(c.layers));
        if (c.expected < 0)
            EXPECT_EQ(-1.0, estimate) << c.what;
        else
            EXPECT_NEAR(c.expected, estimate, 0.1) << c.what;
    }
    EXPECT_EQ(-1.0, ceilingHeightEstimator(cv::Mat()));
}

TEST(CeilingHeightEstimatorTest, GaussianWeightsAndConvolution)
{
    const std::vector<double> kernel = getGauss(5, 1.5);
    ASSERT_EQ(5U, kernel.size());
    // 0.266 is 1/(1.5·√(2π)), the normal density at its centre, so the weights are density values
    // and are not rescaled to sum to one.
    EXPECT_NEAR(0.266, kernel[2], 0.001);
    EXPECT_DOUBLE_EQ(kernel[0], kernel[4]);
    EXPECT_DOUBLE_EQ(kernel[1], kernel[3]);
    EXPECT_LT(kernel[1], kernel[2]);
    EXPECT_TRUE(getGauss(0, 1.5).empty());

    // A single 1 at the start picks up the middle-to-end weights.
    std::vector<double> out;
    convolute1d({1, 0, 0, 0, 0, 0}, kernel, out);
    ASSERT_EQ(6U, out.size());
    EXPECT_DOUBLE_EQ(kernel[2], out[0]);
    EXPECT_DOUBLE_EQ(kernel[3], out[1]);
    EXPECT_DOUBLE_EQ(kernel[4], out[2]);
    // out[3] is three places from the impulse, beyond the kernel's half-width of 2, so nothing
    // reaches it.
    EXPECT_EQ(0.0, out[3]);
    // The kernel is applied reversed: an impulse reproduces it in its own order.
    convolute1d({0, 1, 0}, {1, 2, 3}, out);
    EXPECT_EQ((std::vector<double>{1, 2, 3}), out);
}

TEST(CeilingHeightEstimatorTest, RenderedScenesGiveTheMountingHeightWithinATenth)
{
    // Each ceiling height is given both to the rig and to the scene, so the floor lies at that
    // distance from the camera.
    for (const double ceiling : {2.6, 3.0, 3.5}) {
        stereoSim::StereoRig::Settings rigSettings;
        rigSettings.ceilingHeight = ceiling;
        const stereoSim::StereoRig rig(rigSettings);
        const stereoSim::PointImageRenderer renderer(rig, {cv::Size(320, 240), 10});
        // People and boxes below the camera must not pull the estimate up.
        stereoSim::SceneScript scene = stereoSim::SceneScript::named("mixed", 7, ceiling);
        scene.addBox({{0.4, -0.3}, {0.6, 0.5}, 0.9, 0.2});
        const cv::Mat points = renderer.render(scene, 2.0);
        EXPECT_NEAR(ceiling, ceilingHeightEstimator(points), 0.1) << "ceiling " << ceiling;
    }
}

}
