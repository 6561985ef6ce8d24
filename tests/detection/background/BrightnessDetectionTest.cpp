/*
 * Tests the brightness detector: its per-frame features (an integer luma, the share of bright
 * pixels and the channel means), its warm-up, and its level and light-change decisions over a
 * window of past frames. It also tests the log rows written in 30-second slots. The fixture hands
 * the detector one lambda that collects rows and another that returns `now`. Since feed advances
 * `now` by one second after each frame, time moves only through feed or explicit assignment.
 * Warm-up and slot state belong to the process rather than to one detector, so they are reset
 * around every test and before each looped case. The last test sends rows through a ParamHandler
 * into a database file and reads them back with SQL.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/background/BrightnessDetection.h"
#include "params/ParamHandler.h"
#include "storage/BasicTable.h"
#include "storage/BrightnessDetectLogTable.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

namespace {

struct LogRow {
    long timestamp;
    // The order 0, 2, 1 is the order the logger passes the channels; the last test maps it to the
    // blue, green and red columns.
    int channel0, channel2, channel1;
    float brightnessMean, brightnessStd, percentMean, percentStd;
    int level, changed;
};

// A detector whose log rows and clock the test holds; every case starts at program start.
class BrightnessDetectionTest : public ::testing::Test {
protected:
    // Reset so each test starts as at program start; the warm-up and last slot outlive any one
    // detector.
    BrightnessDetectionTest() { BrightnessDetection::resetProcessStateForTesting(); }
    ~BrightnessDetectionTest() override
    {
        // Debug output is returned to its default even when a test stopped while capturing it.
        Debug::getInstance().setOutputForTesting(nullptr, false);
        BrightnessDetection::resetProcessStateForTesting();
    }

    BrightnessDetection makeDetector()
    {
        return BrightnessDetection(
            [this](long t, int c0, int c2, int c1, float bm, float bs, float pm, float ps, int level, int changed) {
                rows.push_back({t, c0, c2, c1, bm, bs, pm, ps, level, changed});
            },
            [this] { return now; });
    }

    // Feeds one frame a second; returns level and changed of the frame.
    std::pair<short, short> feed(BrightnessDetection& detector, const cv::Mat& image)
    {
        // Starting at -1 makes an output the detector left unwritten stand out.
        short level = -1;
        short changed = -1;
        detector.checkIsLightChanged(1.0f, image, level, changed);
        // The clock advances after the call, so a frame is stamped with the time before the
        // increment.
        ++now;
        return {level, changed};
    }

    std::vector<LogRow> rows;
    // Starting 7 s past a multiple of 30 puts the 15th frame, the first evaluation, at 1000021,
    // inside the slot starting at 1000020.
    std::time_t now = 1000007;
};

cv::Mat uniform(int value)
{
    return cv::Mat(10, 10, CV_8UC3, cv::Scalar(value, value, value));
}

// 100 pixels, the first `count` (row by row) of grey `value`, the rest black.
cv::Mat partly(int count, int value)
{
    cv::Mat image = cv::Mat::zeros(10, 10, CV_8UC3);
    for (int i = 0; i < count; ++i)
        image.at<cv::Vec3b>(i / 10, i % 10) = cv::Vec3b(value, value, value);
    return image;
}

TEST(CalculateVarianceTest, PopulationVariance)
{
    // The divisor is n, not n - 1: mean 2.5, squared deviations 2.25 + 0.25 + 0.25 + 2.25 = 5, and
    // 5 / 4 = 1.25. A single value gives 0.
    EXPECT_FLOAT_EQ(calculateVariance(std::vector<float>{1, 2, 3, 4}), 1.25f);
    EXPECT_FLOAT_EQ(calculateVariance(std::vector<float>{0.5f}), 0.0f);
}

TEST_F(BrightnessDetectionTest, FrameFeaturesUseTheIntegerLumaAndTheBrightPixelShare)
{
    cv::Mat image(2, 2, CV_8UC3);
    image.at<cv::Vec3b>(0, 0) = {0, 0, 0};
    image.at<cv::Vec3b>(0, 1) = {255, 255, 255};
    image.at<cv::Vec3b>(1, 0) = {10, 20, 30};  // luma (10 + 80 + 90) >> 3 = 22
    image.at<cv::Vec3b>(1, 1) = {60, 52, 50};  // luma (60 + 208 + 150) >> 3 = 52, above 51
    BrightnessDetection::FrameFeatures features;
    BrightnessDetection::calculateBrightnessPercentage(image, features);
    // Luma is (c0 + 4 c1 + 3 c2) >> 3. The four lumas 0 + 255 + 22 + 52 = 329 are scaled by 4 *
    // 255. Two of them, 255 and 52, are above 51, which makes 50 %. The channel means are (0 + 255
    // + 10 + 60) / 4 = 81.25, then 81.75 and 83.75.
    EXPECT_FLOAT_EQ(features.brightness, 329.0f / (4 * 255.0f));
    EXPECT_FLOAT_EQ(features.brightPercentage, 50.0f);
    EXPECT_FLOAT_EQ(features.channel0, 81.25f);
    EXPECT_FLOAT_EQ(features.channel1, 81.75f);
    EXPECT_FLOAT_EQ(features.channel2, 83.75f);

    // A crop (not continuous) gives the values of its own pixels.
    cv::Mat big(6, 6, CV_8UC3, cv::Scalar(200, 200, 200));
    // The crop sits inside grey 200 pixels that must not count.
    image.copyTo(big(cv::Rect(2, 3, 2, 2)));
    BrightnessDetection::FrameFeatures cropped;
    BrightnessDetection::calculateBrightnessPercentage(big(cv::Rect(2, 3, 2, 2)), cropped);
    EXPECT_FLOAT_EQ(cropped.brightness, features.brightness);
    EXPECT_FLOAT_EQ(cropped.brightPercentage, features.brightPercentage);

    BrightnessDetection::FrameFeatures untouched;
    untouched.brightness = 7.0f;
    // An empty image leaves the features untouched.
    BrightnessDetection::calculateBrightnessPercentage(cv::Mat(), untouched);
    EXPECT_EQ(untouched.brightness, 7.0f);
}

// Odd widths, single rows and crops that are not continuous all have to give the exact value of
// 64-bit integer sums divided once; the checks use EXPECT_EQ, not a tolerance.
TEST_F(BrightnessDetectionTest, FrameFeaturesOfRandomImagesAndCropsAreThoseOfEveryPixel)
{
    struct Case {
        cv::Size size;
        cv::Rect crop;  // empty: the whole (continuous) image
    };
    const std::vector<Case> cases = {{{15, 3}, {}},          {{16, 1}, {}},        {{17, 5}, {}},
                                     {{160, 120}, {}},       {{331, 97}, {}},      {{64, 40}, {3, 1, 33, 20}},
                                     {{64, 40}, {0, 2, 16, 9}}, {{320, 120}, {19, 0, 283, 120}}};
    cv::RNG random(52);
    for (const Case& c : cases) {
        cv::Mat whole(c.size, CV_8UC3);
        // The upper bound is exclusive, so values cover 0 to 255.
        random.fill(whole, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
        const cv::Mat image = c.crop.empty() ? whole : whole(c.crop);
        std::uint64_t luma = 0, bright = 0, channel[3] = {0, 0, 0};
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x) {
                const cv::Vec3b& p = image.at<cv::Vec3b>(y, x);
                const unsigned l = (p[0] + 4u * p[1] + 3u * p[2]) >> 3;
                luma += l;
                bright += l > 51 ? 1 : 0;
                for (int k = 0; k < 3; ++k)
                    channel[k] += p[k];
            }
        const float n = static_cast<float>(image.rows) * static_cast<float>(image.cols);
        BrightnessDetection::FrameFeatures features;
        BrightnessDetection::calculateBrightnessPercentage(image, features);
        const std::string label = std::to_string(image.cols) + "x" + std::to_string(image.rows);
        EXPECT_EQ(features.brightness, static_cast<float>(luma) / (n * 255.0f)) << label;
        EXPECT_EQ(features.brightPercentage, static_cast<float>(bright) * 100.0f / n) << label;
        EXPECT_EQ(features.channel0, static_cast<float>(channel[0]) / n) << label;
        EXPECT_EQ(features.channel1, static_cast<float>(channel[1]) / n) << label;
        EXPECT_EQ(features.channel2, static_cast<float>(channel[2]) / n) << label;
    }
}

TEST_F(BrightnessDetectionTest, NothingIsReportedOrLoggedDuringTheWarmUp)
{
    BrightnessDetection detector = makeDetector();
    // Frames alternate black and white for 14 seconds; level and changed stay 0 and no row is
    // written.
    for (int frame = 1; frame <= 14; ++frame) {
        const auto [level, changed] = feed(detector, frame % 2 ? uniform(0) : uniform(255));
        EXPECT_EQ(level, 0) << frame;
        EXPECT_EQ(changed, 0) << frame;
    }
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(detector.getWindowLength(), 14u);

    // The 15th second completes the warm-up: a black frame against a window
    // of half white frames is a light change.
    const auto [level, changed] = feed(detector, uniform(0));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(detector.getWindowLength(), 14u);
}

// Each case feeds 15 one-second frames, so the last one is the first evaluated after the warm-up,
// and its level is checked. A grey of 60 has luma 60, above 51, so partly(20, 60) has 20 % bright
// pixels.
TEST_F(BrightnessDetectionTest, BrightnessLevelFromTheWindowStatistics)
{
    struct Case {
        const char* name;
        std::function<cv::Mat(int)> frame;
        short level;
    };
    const Case cases[] = {
        {"black frames: dark turned dim by the few bright pixels", [](int) { return uniform(0); }, 1},
        {"dark, steady 20 % bright pixels", [](int) { return partly(20, 60); }, 1},
        {"dark, flickering 20 % / 30 % bright pixels", [](int i) { return partly(i % 2 ? 30 : 20, 60); }, 2},
        {"dim", [](int) { return uniform(40); }, 1},
        {"normal", [](int) { return uniform(150); }, 0},
        {"bright but few, flickering bright pixels", [](int i) { return partly(i % 2 ? 34 : 22, 255); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrightnessDetection::resetProcessStateForTesting();
        BrightnessDetection detector = makeDetector();
        std::pair<short, short> result;
        for (int i = 0; i < 15; ++i)
            result = feed(detector, c.frame(i));
        EXPECT_EQ(result.first, c.level);
    }
}

// The 15 window frames warm the detector up; the 16th frame is then judged against them. Luma 100
// against 200 is a jump of 100/255, about 0.39, over a window with no spread. Luma 125 differs by
// 25/255, about 0.098. In the last case changed is 1 yet no message is printed.
TEST_F(BrightnessDetectionTest, LightChangeAgainstTheWindow)
{
    struct Case {
        const char* name;
        std::function<cv::Mat(int)> window;
        int last;
        short changed;
        bool message;
    };
    const Case cases[] = {
        {"sudden jump beyond 3.5 deviations", [](int) { return uniform(100); }, 200, 1, true},
        {"difference within 0.1", [](int) { return uniform(100); }, 125, 0, false},
        {"noisy window, both bright", [](int i) { return uniform(i % 2 ? 130 : 110); }, 160, 0, false},
        {"noisy window, dark and few bright pixels", [](int i) { return uniform(i % 2 ? 40 : 20); }, 70, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrightnessDetection::resetProcessStateForTesting();
        BrightnessDetection detector = makeDetector();
        for (int i = 0; i < 15; ++i)
            feed(detector, c.window(i));
        std::ostringstream debug;
        // Debug output is captured for the last frame only, so window frames add no text.
        Debug::getInstance().setOutputForTesting(&debug, true);
        const auto [level, changed] = feed(detector, uniform(c.last));
        Debug::getInstance().setOutputForTesting(nullptr, false);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(debug.str().find("light changed with brightness diff of ") != std::string::npos, c.message);
        EXPECT_EQ(debug.str().find("standard deviation ") != std::string::npos, c.message);
    }
}

TEST_F(BrightnessDetectionTest, LogRowsFallIntoSuccessiveThirtySecondSlots)
{
    BrightnessDetection detector = makeDetector();
    // Each row should store the channel means as the integers 10, 200 and 60, in logger order.
    const cv::Mat frame(10, 10, CV_8UC3, cv::Scalar(10, 60, 200));  // luma (10 + 240 + 600) >> 3 = 106
    for (int second = 0; second < 120; ++second)
        feed(detector, frame);

    // First evaluation at 1000021 (slot 1000020); rows once a later slot has begun.
    ASSERT_EQ(rows.size(), 3u);
    // Frames run from 1000007 to 1000126, so the slot starts 1000050, 1000080 and 1000110 fall
    // inside and give one row each.
    const long expectedTimes[] = {1000050, 1000080, 1000110};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].timestamp, expectedTimes[i]);
        EXPECT_EQ(rows[i].channel0, 10);
        EXPECT_EQ(rows[i].channel2, 200);
        EXPECT_EQ(rows[i].channel1, 60);
        EXPECT_FLOAT_EQ(rows[i].brightnessMean, 106.0f / 255.0f);
        // A constant frame has no spread; the tolerance absorbs float rounding.
        EXPECT_NEAR(rows[i].brightnessStd, 0.0f, 1e-6f);
        EXPECT_FLOAT_EQ(rows[i].percentMean, 100.0f);
        EXPECT_NEAR(rows[i].percentStd, 0.0f, 1e-4f);
        EXPECT_EQ(rows[i].level, 0);
        EXPECT_EQ(rows[i].changed, 0);
    }

    // The warm-up and the last slot belong to the process: a new detector
    // evaluates at once, over a window of one frame, and keeps the slots.
    BrightnessDetection later = makeDetector();
    // The clock jumps ahead; the new detector does not warm up again, because the warm-up belongs
    // to the process.
    now = 1000140;
    feed(later, uniform(0));
    EXPECT_EQ(rows.size(), 3u);  // 1000140 is not yet past the slot 1000110 + 30
    // At 1000141 the slot after 1000110 has passed, so a row stamped 1000140 is written. Black
    // frames give level 1, over a window still of length 0.
    const auto [level, changed] = feed(later, uniform(0));
    EXPECT_EQ(level, 1);
    EXPECT_EQ(later.getWindowLength(), 0u);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows.back().timestamp, 1000140);
    EXPECT_EQ(rows.back().level, 1);
}

// Thirteen black frames are followed by a single-channel frame and an empty one. Both refused
// frames report 0, 0 and add nothing to the window, though the fixture clock still moves. The next
// accepted frame is only the 14th and is still in the warm-up; the 15th gives level 1.
TEST_F(BrightnessDetectionTest, FramesOfAnotherTypeAreRefusedWithoutCountingTime)
{
    BrightnessDetection detector = makeDetector();
    for (int i = 0; i < 13; ++i)
        feed(detector, uniform(0));
    const auto [badLevel, badChanged] = feed(detector, cv::Mat(10, 10, CV_8UC1, cv::Scalar(0)));
    EXPECT_EQ(badLevel, 0);
    EXPECT_EQ(badChanged, 0);
    EXPECT_EQ(feed(detector, cv::Mat()).first, 0);
    EXPECT_EQ(detector.getWindowLength(), 13u);
    // 14 seconds of accepted frames: still warming up.
    EXPECT_EQ(feed(detector, uniform(0)).first, 0);
    EXPECT_EQ(feed(detector, uniform(0)).first, 1);
}

}

namespace {

TEST_F(BrightnessDetectionTest, RowsReachTheBrightnessLogDatabase)
{
    testsupport::TempRoot root;
    // Host kind and shared table names change for this test and are restored after the query,
    // before any ASSERT can return early.
    hostKind::setDevelopmentHost(false);
    sqlDatabase::BasicTable::resetSharedNamesForTesting();
    std::filesystem::create_directories(root.file("/home/pi/Kestrine"));
    const std::string database = root.file("/home/pi/Kestrine/brightnessDetectLog.db");
    sqlDatabase::BasicTable registry;
    registry.setBrightnessDetectLogDatabase(database);
    auto handler = std::make_unique<ParamHandler>();
    handler->getBrightnessDetectLogTable().create();

    {
        // The inner scope ends the detector before the handler is reset and the file is read.
        BrightnessDetection detector(*handler, [this] { return now; });
        const cv::Mat frame(10, 10, CV_8UC3, cv::Scalar(10, 60, 200));
        for (int second = 0; second < 50; ++second) {
            short level = 0;
            short changed = 0;
            detector.checkIsLightChanged(1.0f, frame, level, changed);
            ++now;
        }
    }
    handler.reset();
    const auto rows = testsupport::queryRows(
        database, "SELECT timestamp, averageBlue, averageGreen, averageRed, brightnessLevel, brightnessChangedLevel "
                  "FROM brightnessDetectLog;");
    sqlDatabase::BasicTable::resetSharedNamesForTesting();
    hostKind::setDevelopmentHost(std::nullopt);
    ASSERT_EQ(rows.size(), 1u);
    // Channels 0, 2 and 1 go to the blue, green and red columns in that order.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1000050", "10", "200", "60", "0", "0"}));
}

}
