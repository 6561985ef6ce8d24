/*
 * Tests RectifierAdvance configured with the synthetic rig's calibration. It checks the sizes and
 * scales derived from a 640 x 240 side-by-side frame and an output scale, and how matcher, blur,
 * row shift and Q follow that scale. It also checks that an incomplete calibration or a zero scale
 * is refused, and the floor depth reprojected from a rendered frame. Each rectifier is configured
 * once with setParameters and then driven by process, which also rescales the region passed by
 * reference; console messages are read through the fixture.
 */
#include <gtest/gtest.h>

#include "sim/SceneScript.h"
#include "sim/StereoRig.h"
#include "sim/StereoSceneRenderer.h"
#include "stereo/CeilingHeightEstimator.h"
#include "stereo/RectifierAdvance.h"
#include "tests/support/ConsoleFixture.h"

namespace {

RectifierAdvance::CalibrationSet rigSet(const stereoSim::StereoRig& rig)
{
    // The brace list must follow the order in which CalibrationSet takes its matrices; swapping
    // two of them would still compile.
    const auto file = rig.calibrationSet(10);
    return {file.Q,
            file.leftIntrinsic,
            file.leftDistortion,
            file.leftRrect,
            file.leftIntrinsicRect,
            file.rightIntrinsic,
            file.rightDistortion,
            file.rightRrect,
            file.rightIntrinsicRect};
}

RectifierAdvance::MatcherSettings blockMatching(int block, int disparities)
{
    RectifierAdvance::MatcherSettings settings;
    settings.blockSize = block;
    settings.numberOfDisparities = disparities;
    return settings;
}

class RectifierAdvanceTest : public testsupport::ConsoleFixture {
protected:
    RectifierAdvance configured(RectifierAdvance::MatcherSettings matcher, RectifierAdvance::BlurSettings blur = {},
                                int rowShift = 0, bool correctQ = false)
    {
        RectifierAdvance rectifier;
        // Every rectifier here gets the rig's calibration at 160 x 120, and the third argument is
        // left at its default.
        rectifier.setParameters(rigSet(rig), matcher, {}, blur, {160, 120}, correctQ, rowShift);
        return rectifier;
    }

    stereoSim::StereoRig rig;
    // A uniform frame of two 320 x 240 halves, twice the 160 x 120 calibration, hence the input
    // scale of 2 checked below.
    cv::Mat frame = cv::Mat(240, 640, CV_8UC3, cv::Scalar(90, 120, 150));
    cv::Mat pair;
    cv::Mat points;
};

TEST_F(RectifierAdvanceTest, SizesScalesAndRegions)
{
    struct Case {
        int mode;
        int outputScale;
        cv::Rect region;
        cv::Rect expectedRegion;
        int expectedBlock;
        int expectedDisparities;
        bool matched;
    };
    const Case cases[] = {
        {0, 4, {40, 30, 80, 60}, {160, 120, 320, 240}, 19, 256, true},  // 5 x 4 = 20, made odd
        {1, 4, {40, 30, 80, 60}, {160, 120, 320, 240}, 9, 256, true},   // 5 x int(sqrt 4) = 10, made odd
        {0, 2, {}, {0, 0, 320, 240}, 9, 128, true},                     // all zero: the whole left image
        {0, 4, {0, 0, 10, 0}, {0, 0, 10, 0}, 19, 256, false},           // degenerate: no matching
        {0, 1, {5, 5, 0, 20}, {5, 5, 0, 20}, 5, 64, false},
    };
    for (const auto& c : cases) {
        RectifierAdvance::MatcherSettings matcher = blockMatching(5, 64);
        matcher.mode = c.mode;
        RectifierAdvance rectifier = configured(matcher);
        cv::Rect region = c.region;
        // process scales region in place by the output scale, except when it is all zero (meaning
        // the whole image) or has zero width or height, where no matching happens and the region
        // is kept.
        const bool matched = rectifier.process(frame, pair, &points, region, c.outputScale);
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " scale " + std::to_string(c.outputScale));
        EXPECT_EQ(c.matched, matched);
        EXPECT_EQ(2, rectifier.getInputScale());
        EXPECT_EQ(cv::Size(320, 240), rectifier.getInputSize());
        // The output size is the calibration size times the output scale; the pair holds both
        // rectified images side by side, and the point image has the output size even when nothing
        // was matched.
        EXPECT_EQ(cv::Size(160 * c.outputScale, 120 * c.outputScale), rectifier.getOutputSize());
        EXPECT_EQ(cv::Size(2 * 160 * c.outputScale, 120 * c.outputScale), pair.size());
        EXPECT_EQ(rectifier.getOutputSize(), points.size());
        EXPECT_EQ(CV_32FC3, points.type());
        EXPECT_EQ(c.expectedRegion, region);
        EXPECT_EQ(c.expectedBlock, rectifier.getAppliedMatcher().blockSize);
        // Disparities scale linearly: 64 × 4 = 256, 64 × 2 = 128, 64 × 1 = 64.
        EXPECT_EQ(c.expectedDisparities, rectifier.getAppliedMatcher().numberOfDisparities);
    }
}

TEST_F(RectifierAdvanceTest, BlurRowShiftAndQFollowTheOutputScale)
{
    RectifierAdvance rectifier = configured(blockMatching(5, 16), {true, 5}, 2, true);
    // Before any process call, entries (0, 3) and (1, 3) are -80 and -60, half of 160 and 120 with
    // sign flipped; at output scale 2 the working copy doubles to -160.
    EXPECT_DOUBLE_EQ(-80.0, rectifier.getCalibratedQ().at<double>(0, 3));
    EXPECT_DOUBLE_EQ(-60.0, rectifier.getCalibratedQ().at<double>(1, 3));
    cv::Rect region;
    rectifier.process(frame, pair, nullptr, region, 2);
    EXPECT_EQ(9, rectifier.getAppliedBlur().kernelSize);  // 10, made odd
    // The row shift of 2 is multiplied by the output scale: 4 here, then 8 and 12; the checks
    // expect no warning after 4 and one by the time of 12.
    EXPECT_EQ(4, rectifier.getAppliedRowShift());
    EXPECT_DOUBLE_EQ(-160.0, rectifier.getWorkingQ().at<double>(0, 3));
    EXPECT_EQ(std::string::npos, takeConsole().find("Image Shift"));

    rectifier.process(frame, pair, nullptr, region, 4);
    EXPECT_EQ(8, rectifier.getAppliedRowShift());
    rectifier.process(frame, pair, nullptr, region, 6);
    EXPECT_EQ(12, rectifier.getAppliedRowShift());
    EXPECT_NE(std::string::npos, takeConsole().find("Image Shift more than 10 pixels"));
}

TEST_F(RectifierAdvanceTest, IncompleteCalibrationOrBadScaleLeavesEverythingUntouched)
{
    RectifierAdvance::CalibrationSet set = rigSet(rig);
    // A 5 x 1 zero distortion in place of the left one makes the set invalid for setParameters.
    set.leftDistortion = cv::Mat::zeros(5, 1, CV_64F);
    RectifierAdvance rectifier;
    rectifier.setParameters(set, blockMatching(5, 16), {}, {}, {160, 120}, false, 0);
    EXPECT_FALSE(rectifier.isValid());
    cv::Rect region;
    EXPECT_FALSE(rectifier.process(frame, pair, &points, region, 4));
    // The outputs stay empty, as they were before the call.
    EXPECT_TRUE(pair.empty());
    EXPECT_TRUE(points.empty());
    EXPECT_NE(std::string::npos,
              takeConsole().find("Calibration parameters not loaded! Skipping rectification process"));

    RectifierAdvance good = configured(blockMatching(5, 16));
    // Even a valid rectifier refuses output scale 0 and returns false.
    EXPECT_FALSE(good.process(frame, pair, &points, region, 0));
    EXPECT_TRUE(points.empty());
    EXPECT_NE(std::string::npos, takeConsole().find("Output scale must be more than 0!"));
}

TEST_F(RectifierAdvanceTest, RenderedFloorReprojectsToTheMountingHeight)
{
    for (const double ceiling : {2.6, 3.5}) {
        stereoSim::StereoRig::Settings settings;
        settings.ceilingHeight = ceiling;
        const stereoSim::StereoRig sceneRig(settings);
        // 1280 x 480 frames have 640 x 480 halves, an input scale of 4 over the calibration.
        const stereoSim::StereoSceneRenderer renderer(sceneRig, {cv::Size(1280, 480)}, 3);
        const cv::Mat rendered = renderer.render(stereoSim::SceneScript::named("empty", 3, ceiling), 0.0, 0);
        RectifierAdvance rectifier;
        RectifierAdvance::MatcherSettings matcher = blockMatching(5, 16);
        matcher.mode = 1;
        rectifier.setParameters(rigSet(sceneRig), matcher, {}, {}, {160, 120}, false, 0);
        // At output scale 4 this region becomes (120, 80, 400, 320) in the 640 x 480 point image,
        // so pixel (5, 5) lies outside it.
        cv::Rect region(30, 20, 100, 80);
        ASSERT_TRUE(rectifier.process(rendered, pair, &points, region, 4));
        EXPECT_NEAR(ceiling, ceilingHeightEstimator(points), 0.1) << "ceiling " << ceiling;
        // Outside the region nothing was matched.
        EXPECT_EQ(RectifierAdvance::missingDistance, points.at<cv::Vec3f>(5, 5)[2]);
    }
}

}
