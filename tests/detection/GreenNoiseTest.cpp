/*
 * Checks GreenNoise, a float mask of 160 x 120 cells times the scale. grow raises a 4 x 4 window
 * around each given point by the growth rate, and cells already at 1.0 or above are skipped. decay
 * multiplies the mask by the maintain rate. The on/off parameter takes effect only at init, which
 * also clears the mask.
 */
#include <gtest/gtest.h>

#include "detection/GreenNoise.h"

using sqlDatabase::ParamTableElement::GreenNoiseParam;

namespace {

// Turns pixel positions into the point list that grow takes, one entry per pixel, in the given
// order.
std::vector<tckCmn::humanPoint> at(std::initializer_list<cv::Point> pixels)
{
    std::vector<tckCmn::humanPoint> points;
    for (const cv::Point& p : pixels)
        points.emplace_back(p.x, p.y);
    return points;
}

// The cells that hold a non-zero value.
cv::Rect raisedArea(const cv::Mat& mask)
{
    std::vector<cv::Point> raised;
    cv::findNonZero(mask > 0.0F, raised);
    // Returns an empty rectangle when nothing is raised, so the outside-the-frame case compares
    // equal to a default cv::Rect.
    return raised.empty() ? cv::Rect() : cv::boundingRect(raised);
}

}

TEST(GreenNoiseTest, GrowRaisesTheFourByFourWindowCutAtTheBorders)
{
    struct Case {
        cv::Point pixel;
        float scale;
        cv::Rect expected;
    };
    // The first case traces as columns 48..51 and rows 38..41. At (0, 0) the window from -2 to 1
    // is cut to 0..1, a 2 x 2 rectangle. The expected rectangles never include the mask's last
    // column or last row.
    const Case cases[] = {
        {{50, 40}, 1.0F, {48, 38, 4, 4}},   // columns x-2 .. x+1, rows y-2 .. y+1
        {{0, 0}, 1.0F, {0, 0, 2, 2}},
        {{159, 60}, 1.0F, {157, 58, 2, 4}}, // the far corner stops at column 159, exclusive
        {{80, 119}, 1.0F, {78, 117, 4, 2}},
        {{319, 239}, 2.0F, {317, 237, 1, 1}}, // 320 x 240: the corner is (318, 238)
        {{-5, 10}, 1.0F, {}},               // outside: nothing
    };
    GreenNoiseParam param;
    param.getGreenNoise() = true;
    param.getGreenNoiseGrowthRate() = 0.05F;
    for (const Case& c : cases) {
        // A fresh GreenNoise per case, so raised cells never carry over from one case to the next.
        GreenNoise noise(param, c.scale);
        ASSERT_EQ(noise.getMask().size(), cv::Size(static_cast<int>(160 * c.scale), static_cast<int>(120 * c.scale)));
        noise.grow(at({c.pixel}));
        EXPECT_EQ(raisedArea(noise.getMask()), c.expected) << c.pixel;
        // Skipped for the empty case, whose tl() would name the real cell (0, 0).
        if (!c.expected.empty())
            EXPECT_FLOAT_EQ(noise.getMask().at<float>(c.expected.tl()), 0.05F);
    }
}

TEST(GreenNoiseTest, CellsAtOneOrAboveStopGrowingUntilTheyDecayBelowIt)
{
    GreenNoiseParam param;
    param.getGreenNoise() = true;
    param.getGreenNoiseGrowthRate() = 0.3F;
    param.getGreenNoiseMaintainRate() = 0.9F;
    GreenNoise noise(param, 1.0F);
    const auto point = at({{20, 20}});
    // Three grows of 0.3 reach 0.9. The next adds 0.3 to reach 1.2, and a further grow is skipped.
    // Two decays of 0.9 then give 1.08 and 0.972, and the last grow lifts the cell to 1.272.
    for (int i = 0; i < 3; ++i)
        noise.grow(point);
    EXPECT_NEAR(noise.getMask().at<float>(20, 20), 0.9F, 1e-6);
    noise.grow(point);  // 0.9 is below 1.0: raised past it, not clamped
    EXPECT_NEAR(noise.getMask().at<float>(20, 20), 1.2F, 1e-6);
    noise.grow(point);
    EXPECT_NEAR(noise.getMask().at<float>(20, 20), 1.2F, 1e-6);
    noise.decay();
    EXPECT_NEAR(noise.getMask().at<float>(20, 20), 1.08F, 1e-6);
    noise.decay();  // 0.972: grows again
    noise.grow(point);
    EXPECT_NEAR(noise.getMask().at<float>(20, 20), 0.972F + 0.3F, 1e-5);
}

TEST(GreenNoiseTest, OverlappingWindowsRaiseSharedCellsOncePerPoint)
{
    GreenNoiseParam param;
    param.getGreenNoise() = true;
    param.getGreenNoiseGrowthRate() = 0.05F;
    GreenNoise noise(param, 1.0F);
    // The windows span columns 28..31 and 30..33 on rows 28..31, so columns 30 and 31 receive the
    // rate twice.
    noise.grow(at({{30, 30}, {32, 30}}));
    EXPECT_FLOAT_EQ(noise.getMask().at<float>(30, 30), 0.10F);  // in both windows
    EXPECT_FLOAT_EQ(noise.getMask().at<float>(30, 31), 0.10F);
    EXPECT_FLOAT_EQ(noise.getMask().at<float>(30, 28), 0.05F);  // first window only
    EXPECT_FLOAT_EQ(noise.getMask().at<float>(30, 33), 0.05F);  // second window only
}

TEST(GreenNoiseTest, SwitchedOffItNeitherGrowsNorDecaysAndSwitchingOffClearsIt)
{
    GreenNoiseParam param;
    param.getGreenNoise() = true;
    param.getGreenNoiseGrowthRate() = 0.05F;
    param.getGreenNoiseMaintainRate() = 0.5F;
    GreenNoise noise(param, 1.0F);
    noise.grow(at({{10, 10}}));

    param.getGreenNoise() = false;  // not taken before init
    // The cell still decays: 0.05 halved by the maintain rate of 0.5 gives 0.025.
    noise.decay();
    EXPECT_FLOAT_EQ(noise.getMask().at<float>(10, 10), 0.025F);

    // With the flag now off, init zeroes the mask, and grow no longer raises anything.
    noise.init();
    EXPECT_EQ(cv::countNonZero(noise.getMask()), 0);
    noise.grow(at({{10, 10}}));
    EXPECT_EQ(cv::countNonZero(noise.getMask()), 0);

    param.getGreenNoise() = true;
    noise.init();
    noise.grow(at({{10, 10}}));
    noise.decay();
    EXPECT_FLOAT_EQ(noise.getMask().at<float>(10, 10), 0.025F);
}
