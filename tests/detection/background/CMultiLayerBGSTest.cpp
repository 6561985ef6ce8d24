/*
 * Tests the multi-layer background subtraction engine and its local binary pattern helper on small
 * images of seeded noise. initFast sets size, frame rate and parameters the way fast learning
 * does. feed pushes one frame, runs Process and returns the foreground mask, so every test calls
 * Init and the setters first, then SetRGBInputImage, Process and GetForegroundMaskImage. Tests
 * read each pixel's modes through pixel(), taking the one named first in its order array and
 * checking its weight, hit count, layer and mean colour.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/background/CLocalBinaryPattern.h"
#include "detection/background/CMultiLayerBGS.h"

namespace {

// A textured scene: noise of a fixed seed, so texture and colour both carry information.
cv::Mat scene(int width, int height, int seed)
{
    cv::Mat image(height, width, CV_8UC3);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    // Channel values run from 40 up to, not including, 200.
    rng.fill(image, cv::RNG::UNIFORM, 40, 200);
    return image;
}

// An engine configured as the wrapper does at fast learning.
void initFast(CMultiLayerBGS& engine, int width, int height)
{
    engine.Init(width, height);
    engine.SetFrameRate(0.1f);
    // The first argument is the mode limit, clamped in the last test. The last is the weight a new
    // mode starts with, checked as 0.05 on the first frame.
    engine.SetParameters(5, 0.5f, 0.5f, 0.05f);
}

cv::Mat feed(CMultiLayerBGS& engine, const cv::Mat& image)
{
    // SetRGBInputImage returns 1 for an accepted frame and 0 for a refused one.
    EXPECT_EQ(engine.SetRGBInputImage(image), 1);
    engine.Process();
    cv::Mat mask;
    engine.GetForegroundMaskImage(mask);
    return mask;
}

const CMultiLayerBGS::Mode& firstMode(const CMultiLayerBGS& engine, int x, int y)
{
    const CMultiLayerBGS::PixelLBP& p = engine.pixel(x, y);
    // order holds indices into modes; order[0] picks the mode ranked first.
    return p.modes[p.order[0]];
}

// With radius 2 and 6 points the offsets step by 60 degrees: 2 cos 60 = 1 and 2 sin 60 ≈ 1.73,
// which rounds to 2. An entry is 1 when the neighbour is less than 6 brighter than the centre, and
// 0 otherwise. For the dark pixel at (1,1) the neighbours (3,1), (0,3) and (2,3) are inside and
// give 0. The three that fall outside read as 0, like the centre, and give 1.
TEST(CLocalBinaryPatternTest, OffsetsAndBorderNeighboursCountAsZero)
{
    // A dark pixel among bright ones: neighbours inside the image are brighter
    // (entry 0); those outside the image count as 0 (entry 1).
    cv::Mat grey(5, 5, CV_8UC1, cv::Scalar(200));
    grey.at<unsigned char>(1, 1) = 0;
    CLocalBinaryPattern lbp;
    const float radius = 2.0f;
    const int points = 6;
    lbp.Initialization(&grey, 1, 1, &radius, &points, 6.0f);

    const std::vector<cv::Point> expectedOffsets{{2, 0}, {1, -2}, {-1, -2}, {-2, 0}, {-1, 2}, {1, 2}};
    EXPECT_EQ(lbp.neighbourOffsets(), expectedOffsets);
    ASSERT_EQ(lbp.patternLength(), 6);

    std::vector<float> patterns;
    lbp.ComputeLBP(patterns);
    // Patterns are laid out row by row, 6 floats per pixel, so pixel (1,1) in a width of 5 starts
    // at (1 * 5 + 1) * 6.
    const std::size_t at = (1 * 5 + 1) * 6;
    const std::vector<float> dark(patterns.begin() + at, patterns.begin() + at + 6);
    EXPECT_EQ(dark, (std::vector<float>{0, 1, 1, 1, 0, 0}));

    // A neighbour brighter by less than the noise offset keeps the entry at 1;
    // brighter by exactly the offset turns it to 0.
    grey.setTo(100);
    grey.at<unsigned char>(2, 4) = 105;
    grey.at<unsigned char>(2, 0) = 106;
    lbp.SetNewImages(&grey);
    lbp.ComputeLBP(patterns);
    const std::size_t centre = (2 * 5 + 2) * 6;
    // Neighbour 0 is at offset (2,0), x 4, y 2, which is 5 brighter than the centre; neighbour 3
    // is at x 0 and is 6 brighter.
    EXPECT_EQ(patterns[centre + 0], 1.0f);
    EXPECT_EQ(patterns[centre + 3], 0.0f);
}

// After one frame each pixel has one mode that is also background, holding its colour exactly. It
// has weight 0.05, one hit and firstTime 1, so frame numbering starts at 1. The mask is empty and
// the background image equals the frame.
TEST(CMultiLayerBGSTest, FirstFrameGivesEveryPixelOneModeAndAnEmptyMask)
{
    CMultiLayerBGS engine;
    initFast(engine, 20, 16);
    const cv::Mat image = scene(20, 16, 1);
    const cv::Mat mask = feed(engine, image);

    EXPECT_EQ(cv::countNonZero(mask), 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 20; ++x) {
            const CMultiLayerBGS::PixelLBP& p = engine.pixel(x, y);
            ASSERT_EQ(p.modeCount, 1);
            EXPECT_EQ(p.backgroundModeCount, 1);
            const CMultiLayerBGS::Mode& mode = firstMode(engine, x, y);
            EXPECT_FLOAT_EQ(mode.weight, 0.05f);
            EXPECT_EQ(mode.hitCount, 1);
            EXPECT_EQ(mode.firstTime, 1u);
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(mode.meanColor[c], image.at<cv::Vec3b>(y, x)[c]);
        }
    }
    cv::Mat background;
    engine.GetBackgroundImage(background);
    EXPECT_EQ(cv::norm(background, image, cv::NORM_INF), 0.0);
}

// Sixty identical frames never give foreground. Pixel (5,5) records the first frame its mode
// reached layer 1, and every pixel's mode must carry that same frame as layerTime and a maxWeight
// above 0.9.
TEST(CMultiLayerBGSTest, StaticSceneStaysBackgroundAndPromotesALayer)
{
    CMultiLayerBGS engine;
    initFast(engine, 24, 18);
    const cv::Mat image = scene(24, 18, 2);
    int promotedAt = 0;
    for (int frame = 1; frame <= 60; ++frame) {
        const cv::Mat mask = feed(engine, image);
        ASSERT_EQ(cv::countNonZero(mask), 0) << "frame " << frame;
        if (promotedAt == 0 && firstMode(engine, 5, 5).layer == 1)
            promotedAt = frame;
    }
    ASSERT_GT(promotedAt, 1);
    for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 24; ++x) {
            const CMultiLayerBGS::Mode& mode = firstMode(engine, x, y);
            EXPECT_EQ(engine.pixel(x, y).modeCount, 1);
            EXPECT_EQ(mode.layer, 1);
            EXPECT_GT(mode.maxWeight, 0.9f);
            EXPECT_EQ(mode.layerTime, static_cast<std::uint32_t>(promotedAt));
        }
    }
}

TEST(CMultiLayerBGSTest, StoppingObjectIsForegroundThenFadesIntoTheBackground)
{
    CMultiLayerBGS engine;
    initFast(engine, 40, 30);
    const cv::Mat empty = scene(40, 30, 3);
    for (int frame = 0; frame < 40; ++frame)
        feed(engine, empty);

    // The 12 x 10 object covers x 14 to 25, y 10 to 19, so the centre (20,15) lies inside it.
    cv::Mat withObject = empty.clone();
    cv::rectangle(withObject, cv::Rect(14, 10, 12, 10), cv::Scalar(250, 10, 120), cv::FILLED);
    const cv::Point centre(20, 15);

    std::vector<float> distances;
    std::vector<bool> foreground;
    for (int frame = 0; frame < 80; ++frame) {
        const cv::Mat mask = feed(engine, withObject);
        distances.push_back(engine.getDistanceImage().at<float>(centre));
        foreground.push_back(mask.at<unsigned char>(centre) == 255);
    }
    // While the new mode is young it is held at 2.5 x the threshold at least.
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_GE(distances[frame], 0.5f) << frame;
        EXPECT_TRUE(foreground[frame]) << frame;
    }
    // After 80 frames the object's mode ranks first, with distance 0, layer 2 and the drawn colour
    // 250. The floor's mode is kept as the second of two.
    EXPECT_FALSE(foreground.back());
    EXPECT_EQ(distances.back(), 0.0f);
    const CMultiLayerBGS::PixelLBP& p = engine.pixel(centre.x, centre.y);
    EXPECT_EQ(p.modeCount, 2);
    EXPECT_EQ(p.modes[p.order[0]].meanColor[0], 250.0f);
    EXPECT_EQ(p.modes[p.order[0]].layer, 2);
}

// A scene, then a flat colour, then the scene again, 40 frames each. After the return only the
// layer-1 mode remains, and the colour mode on layer 2 above it is gone.
TEST(CMultiLayerBGSTest, ReturningToAnOlderLayerRemovesTheFadedLayerAboveIt)
{
    CMultiLayerBGS engine;
    initFast(engine, 16, 12);
    const cv::Mat first = scene(16, 12, 4);
    cv::Mat second = first.clone();
    second.setTo(cv::Scalar(250, 10, 120));

    for (int frame = 0; frame < 40; ++frame)
        feed(engine, first);
    for (int frame = 0; frame < 40; ++frame)
        feed(engine, second);
    const CMultiLayerBGS::PixelLBP& p = engine.pixel(8, 6);
    ASSERT_EQ(p.modeCount, 2);
    EXPECT_EQ(p.modes[p.order[0]].layer, 2);
    EXPECT_EQ(p.modes[p.order[1]].layer, 1);

    for (int frame = 0; frame < 40; ++frame)
        feed(engine, first);
    ASSERT_EQ(p.modeCount, 1);
    EXPECT_EQ(p.modes[p.order[0]].layer, 1);
    // The kept mode still holds the scene's colour exactly, and the pixel's current layer is 1
    // again.
    EXPECT_EQ(p.modes[p.order[0]].meanColor[0], static_cast<float>(first.at<cv::Vec3b>(6, 8)[0]));
    EXPECT_EQ(p.currentLayer, 1);
}

TEST(CMultiLayerBGSTest, DisabledLearningStillGivesMasksButKeepsTheModel)
{
    CMultiLayerBGS engine;
    initFast(engine, 16, 12);
    const cv::Mat first = scene(16, 12, 5);
    for (int frame = 0; frame < 5; ++frame)
        feed(engine, first);
    // A copy, so the comparison below sees the state before learning was disabled.
    const CMultiLayerBGS::PixelLBP before = engine.pixel(3, 3);

    engine.setDisableLearning(true);
    cv::Mat other(12, 16, CV_8UC3, cv::Scalar(250, 10, 120));
    const cv::Mat mask = feed(engine, other);
    // A frame of another colour still gives foreground, while the mode count, weight and hit count
    // at (3,3) stay as they were.
    EXPECT_GT(cv::countNonZero(mask), 0);
    const CMultiLayerBGS::PixelLBP& after = engine.pixel(3, 3);
    EXPECT_EQ(after.modeCount, before.modeCount);
    EXPECT_EQ(after.modes[after.order[0]].weight, before.modes[before.order[0]].weight);
    EXPECT_EQ(after.modes[after.order[0]].hitCount, before.modes[before.order[0]].hitCount);
}

TEST(CMultiLayerBGSTest, RefusesFramesOfAnotherSizeOrType)
{
    CMultiLayerBGS engine;
    initFast(engine, 8, 6);
    // Empty, 9 wide instead of 8, and single-channel frames are refused without counting a frame;
    // the first good frame makes the count 1.
    EXPECT_EQ(engine.SetRGBInputImage(cv::Mat()), 0);
    EXPECT_EQ(engine.SetRGBInputImage(cv::Mat(6, 9, CV_8UC3, cv::Scalar(1, 2, 3))), 0);
    EXPECT_EQ(engine.SetRGBInputImage(cv::Mat(6, 8, CV_8UC1, cv::Scalar(1))), 0);
    EXPECT_EQ(engine.getFrameCount(), 0u);
    EXPECT_EQ(engine.SetRGBInputImage(cv::Mat(6, 8, CV_8UC3, cv::Scalar(1, 2, 3))), 1);
    EXPECT_EQ(engine.getFrameCount(), 1u);
}

TEST(CMultiLayerBGSTest, ModeCountIsClampedToTheAllocatedModes)
{
    CMultiLayerBGS engine;
    engine.Init(4, 4);
    engine.SetParameters(9, 0.5f, 0.5f, 0.05f);
    // Asking for 9 modes is clamped to the allocated capacity.
    EXPECT_EQ(engine.parameters().maxModelNum, CMultiLayerBGS::maxModeCapacity);
    // Seven different colours at one pixel: never more than five modes.
    for (int frame = 0; frame < 7; ++frame) {
        // Each frame changes every channel by 30 or more, so each one starts a new mode until the
        // limit of five is reached.
        cv::Mat image(4, 4, CV_8UC3, cv::Scalar(30 * frame + 10, 250 - 30 * frame, (frame % 2) * 200 + 20));
        feed(engine, image);
        EXPECT_LE(engine.pixel(1, 1).modeCount, 5);
    }
    EXPECT_EQ(engine.pixel(1, 1).modeCount, 5);
}

}
