/*
 * Exercises MultiLayer, the wrapper that reads an XML configuration into a CMultiLayerBGS engine,
 * sets learning rates from a speed and a learn or detect status, and writes the learnt model to a
 * text file and a -temp twin. Each test works in a temporary root with one configuration path and
 * one model path, the latter handed over through setConfigFilePath. Tests check the default
 * configuration written when none exists, and fallback for missing or mistyped keys. They also
 * cover first-frame output, the exact model file text, the switch to detect status and refusal of
 * frames of another size or type.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <opencv2/core.hpp>

#include "detection/background/MultiLayer.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"

using bgslibrary::algorithms::IBGS;
using bgslibrary::algorithms::MultiLayer;

namespace {

// Reads a whole file into a string.
std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Seeded uniform image with values in 40 to 200 of the given width and height, so equal seeds give
// equal frames.
cv::Mat scene(int width, int height, int seed)
{
    cv::Mat image(height, width, CV_8UC3);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(image, cv::RNG::UNIFORM, 40, 200);
    return image;
}

class MultiLayerTest : public ::testing::Test {
protected:
    testsupport::TempRoot root;
    // Both paths sit inside the temporary root; the model path is used only where a test passes it
    // to setConfigFilePath.
    std::string config = root.path() + "/MultiLayerBGS.xml";
    std::string model = root.path() + "/background.yml";
};

TEST_F(MultiLayerTest, MissingConfigurationIsCreatedWithEveryKeyAtItsDefault)
{
    { MultiLayer layer(config, IBGS::Slow); }
    ASSERT_TRUE(std::filesystem::exists(config));

    cv::FileStorage storage(config, cv::FileStorage::READ);
    struct Key {
        const char* name;
        bool isInt;
        double value;
    };
    const Key keys[] = {
        {"detectAfter", true, 0},
        {"disableDetectMode", true, 1},
        {"disableLearningInDetecMode", true, 0},
        {"loadDefaultParams", true, 1},
        {"max_mode_num", true, 5},
        {"weight_updating_constant", false, 5},
        {"texture_weight", false, 0.5},
        {"bg_mode_percent", false, 0.6},
        {"pattern_neig_half_size", true, 4},
        {"pattern_neig_gaus_sigma", false, 3},
        {"bg_prob_threshold", false, 0.2},
        {"bg_prob_updating_threshold", false, 0.2},
        {"robust_LBP_constant", true, 3},
        {"min_noised_angle", false, 0.01768},
        {"shadow_rate", false, 0.6},
        {"highlight_rate", false, 1.2},
        {"bilater_filter_sigma_s", false, 3},
        {"bilater_filter_sigma_r", false, 0.1},
        {"frame_duration", false, 0.1},
        {"learn_mode_learn_rate_per_second", false, 0.5},
        {"learn_weight_learn_rate_per_second", false, 0.5},
        {"learn_init_mode_weight", false, 0.05},
        {"detect_mode_learn_rate_per_second", false, 0.01},
        {"detect_weight_learn_rate_per_second", false, 0.01},
        {"detect_init_mode_weight", false, 0.001},
        {"showOutput", true, 1},
    };
    std::vector<std::string> names;
    // Names are collected in file order, so the checks below fix the key order as well as the
    // values.
    for (const cv::FileNode& node : storage.root())
        names.push_back(node.name());
    // Asserted first so the indexed loop stays within both arrays and an extra key is caught.
    ASSERT_EQ(names.size(), std::size(keys));
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        SCOPED_TRACE(keys[i].name);
        EXPECT_EQ(names[i], keys[i].name);
        const cv::FileNode node = storage[keys[i].name];
        // isInt tells integer from real entries: weight_updating_constant must be stored as the
        // real 5.0, max_mode_num as the integer 5.
        EXPECT_EQ(node.isInt(), keys[i].isInt);
        EXPECT_DOUBLE_EQ(static_cast<double>(node), keys[i].value);
    }
}

TEST_F(MultiLayerTest, MissingOrWrongTypedKeysFallBackToDefaultsAndTheFileIsRewritten)
{
    {
        cv::FileStorage storage(config, cv::FileStorage::WRITE);
        // max_mode_num is given as a string, which counts as the wrong type; all other keys are
        // absent.
        storage << "loadDefaultParams" << 0 << "texture_weight" << 0.8 << "max_mode_num" << "three"
                << "frame_duration" << 0.25;
    }
    MultiLayer layer(config, IBGS::Slow);
    cv::Mat foreground;
    cv::Mat background;
    // One frame is processed before the engine's parameters are inspected.
    layer.process(scene(8, 6, 1), foreground, background);
    const CMultiLayerBGS* engine = layer.getEngine();
    ASSERT_NE(engine, nullptr);
    // The mistyped max_mode_num falls back to 5, while the well-typed frame_duration of 0.25 is
    // used.
    EXPECT_EQ(engine->parameters().maxModelNum, 5);
    EXPECT_FLOAT_EQ(engine->parameters().frameDuration, 0.25f);

    cv::FileStorage rewritten(config, cv::FileStorage::READ);
    // The rewrite replaces the bad entry, keeps the values given and adds absent keys such as
    // shadow_rate at their defaults.
    EXPECT_EQ(static_cast<int>(rewritten["max_mode_num"]), 5);
    EXPECT_EQ(static_cast<int>(rewritten["loadDefaultParams"]), 0);
    EXPECT_DOUBLE_EQ(static_cast<double>(rewritten["texture_weight"]), 0.8);
    EXPECT_DOUBLE_EQ(static_cast<double>(rewritten["shadow_rate"]), 0.6);
}

TEST_F(MultiLayerTest, ConfiguredTextureShareLeavesTheColourShareAtItsInitialValue)
{
    {
        cv::FileStorage storage(config, cv::FileStorage::WRITE);
        storage << "loadDefaultParams" << 0 << "texture_weight" << 0.8;
    }
    MultiLayer layer(config, IBGS::Slow);
    cv::Mat foreground;
    cv::Mat background;
    layer.process(scene(8, 6, 1), foreground, background);
    EXPECT_FLOAT_EQ(layer.getEngine()->parameters().textureWeight, 0.8f);
    // Setting the texture share to 0.8 does not lower the colour share to 0.2; it stays at 0.5.
    EXPECT_FLOAT_EQ(layer.getEngine()->getColorWeight(), 0.5f);
    // Without default parameters the learn rates come from the file.
    EXPECT_EQ(layer.getCurrentRates(), (std::array<float, 3>{0.5f, 0.5f, 0.05f}));
}

TEST_F(MultiLayerTest, FirstFrameIsAllBackgroundAndWritesTheInitialModel)
{
    MultiLayer layer(config, IBGS::Fast);
    // The model file and its -temp twin are written at the path given here.
    layer.setConfigFilePath(model);
    cv::Mat foreground;
    cv::Mat background;
    const cv::Mat image = scene(6, 4, 2);
    layer.process(image, foreground, background);

    EXPECT_EQ(foreground.type(), CV_8UC1);
    EXPECT_EQ(foreground.size(), image.size());
    EXPECT_EQ(cv::countNonZero(foreground), 0);
    // NORM_INF of the difference is 0, so the background returned for the first frame equals the
    // input pixel for pixel.
    EXPECT_EQ(cv::norm(background, image, cv::NORM_INF), 0.0);
    EXPECT_EQ(layer.getCurrentRates(), (std::array<float, 3>{0.5f, 0.5f, 0.05f}));

    // Written before the frame was learnt: 24 pixels without modes.
    const std::string text = readText(model);
    // 27 is the length of the header line with its newline, so pixels holds only the per-pixel
    // rows.
    const std::string pixels = text.substr(text.find("MODEL_INFO_PIXEL_BY_PIXEL:\n") + 27);
    std::string expected;
    // A 6x4 image gives 24 rows.
    for (int i = 0; i < 24; ++i)
        expected += "  0   0   0\n";
    EXPECT_EQ(pixels, expected);
    // The -temp file holds the same text as the model file.
    EXPECT_EQ(readText(model + "-temp"), text);
}

TEST_F(MultiLayerTest, ModelWithoutFramesWritesNoModelFile)
{
    {
        MultiLayer layer(config, IBGS::Fast);
        layer.setConfigFilePath(model);
    }
    // Without a processed frame neither file is created, even after the layer is destroyed.
    EXPECT_FALSE(std::filesystem::exists(model));
    EXPECT_FALSE(std::filesystem::exists(model + "-temp"));
}

TEST_F(MultiLayerTest, GoldenModelFileOfATinyImage)
{
    cv::Mat image(2, 3, CV_8UC3);
    image.at<cv::Vec3b>(0, 0) = {10, 20, 30};
    image.at<cv::Vec3b>(0, 1) = {200, 100, 50};
    image.at<cv::Vec3b>(0, 2) = {0, 0, 0};
    image.at<cv::Vec3b>(1, 0) = {255, 255, 255};
    image.at<cv::Vec3b>(1, 1) = {40, 40, 40};
    image.at<cv::Vec3b>(1, 2) = {90, 60, 30};
    {
        MultiLayer layer(config, IBGS::Slow);
        layer.setConfigFilePath(model);
        cv::Mat foreground;
        cv::Mat background;
        layer.process(image, foreground, background);
        layer.process(image, foreground, background);
        // Two identical frames leave no pixel as foreground.
        EXPECT_EQ(cv::countNonZero(foreground), 0);
    }
    // Two frames of one image at the slow rates: every pixel has one mode,
    // matched once; texture rows: vertical neighbours are all outside the
    // image, horizontal ones are compared where they exist.
    const char* golden =
        "FILE_TYPE:  MODEL_PARAS_INFO\n\n"
        "CHANNELS_NUM:     3\n"
        "IMAGE_SIZE:     3     2\n\n"
        "MAX_MODEL_NUM:     5\n"
        "FRAME_DURATION: 0.100000\n"
        "MODEL_UPDATING_LEARN_RATE: 0.000100\n"
        "WEIGHT_UPDATING_LEARN_RATE: 0.000100\n"
        "WEIGHT_UPDATING_CONSTANT: 5.000000\n"
        "LOW_INITIAL_MODE_WEIGHT: 0.000100\n"
        "RELIABLE_BACKGROUND_MODE_WEIGHT: 0.900000\n"
        "ROBUST_COLOR_OFFSET: 3.000000\n"
        "BACKGROUND_MODEL_PERCENT: 0.600000\n"
        "ROBUST_SHADOW_RATE: 0.600000\n"
        "ROBUST_HIGHLIGHT_RATE: 1.200000\n"
        "PATTERN_COLOR_DIST_BACKGROUND_THRESHOLD: 0.200000\n"
        "PATTERN_COLOR_DIST_BACKGROUND_UPDATED_THRESHOLD: 0.200000\n"
        "MIN_BACKGROUND_LAYER_WEIGHT: 0.000100\n"
        "PATTERN_DIST_SMOOTH_NEIG_HALF_SIZE: 4\n"
        "PATTERN_DIST_CONV_GAUSSIAN_SIGMA: 3.000000\n"
        "TEXTURE_WEIGHT: 0.500000\n"
        "MIN_NOISED_ANGLE: 0.174533\n"
        "MIN_NOISED_ANGLE_SINE: 0.052336\n"
        "BILATERAL_SIGMA_S: 3.000000\n"
        "BILATERAL_SIGMA_R: 0.100000\n"
        "LBP_LENGTH:     6\n"
        "LBP_LEVEL_NUM:     1\n"
        "LBP_RADIUSES:    2.00000\n"
        "LBP_NEIG_POINT_NUMS:      6\n"
        "MAX_MODEL_NUM:     5\n"
        "LBP_LENGTH:     6\n"
        "MODEL_INFO_PIXEL_BY_PIXEL:\n"
        "  1   1   0   0    10.0    10.0    10.0    20.0    20.0    20.0    30.0    30.0    30.0   1.000   1.000   1.000   1.000   1.000   1.000    0.00020    0.00020   0                    1                    2        2\n"
        "  1   1   0   0   200.0   200.0   200.0   100.0   100.0   100.0    50.0    50.0    50.0   1.000   1.000   1.000   1.000   1.000   1.000    0.00020    0.00020   0                    1                    2        2\n"
        "  1   1   0   0     0.0     0.0     0.0     0.0     0.0     0.0     0.0     0.0     0.0   1.000   1.000   1.000   0.000   1.000   1.000    0.00020    0.00020   0                    1                    2        2\n"
        "  1   1   0   0   255.0   255.0   255.0   255.0   255.0   255.0   255.0   255.0   255.0   1.000   1.000   1.000   1.000   1.000   1.000    0.00020    0.00020   0                    1                    2        2\n"
        "  1   1   0   0    40.0    40.0    40.0    40.0    40.0    40.0    40.0    40.0    40.0   1.000   1.000   1.000   1.000   1.000   1.000    0.00020    0.00020   0                    1                    2        2\n"
        "  1   1   0   0    90.0    90.0    90.0    60.0    60.0    60.0    30.0    30.0    30.0   1.000   1.000   1.000   0.000   1.000   1.000    0.00020    0.00020   0                    1                    2        2\n";
    // Compared as exact text, so any change to field order, spacing or precision in the writer
    // breaks this test.
    EXPECT_EQ(readText(model), golden);
    EXPECT_EQ(readText(model + "-temp"), golden);
}

TEST_F(MultiLayerTest, DetectStatusBeginsAfterTheConfiguredFrameCount)
{
    {
        cv::FileStorage storage(config, cv::FileStorage::WRITE);
        // Detect status starts after 100 frames, with learning switched off in it.
        storage << "detectAfter" << 100 << "disableLearningInDetecMode" << 1;
    }
    MultiLayer layer(config, IBGS::Fast);
    const cv::Mat image = scene(6, 4, 3);
    cv::Mat foreground;
    cv::Mat background;
    // Exactly 100 frames keep the layer in Learn status with learning on.
    for (int frame = 0; frame < 100; ++frame)
        layer.process(image, foreground, background);
    EXPECT_EQ(layer.getStatus(), MultiLayer::Learn);
    EXPECT_FALSE(layer.getEngine()->isLearningDisabled());
    // Hit count of the first mode at pixel (2,2) before the 101st frame, kept to show that frame
    // is not learnt.
    const std::uint32_t hitsBefore = static_cast<std::uint32_t>(layer.getEngine()->pixel(2, 2).modes[0].hitCount);

    layer.process(image, foreground, background);
    EXPECT_EQ(layer.getStatus(), MultiLayer::Detect);
    // The rates switch to the detect_* defaults 0.01, 0.01 and 0.001.
    EXPECT_EQ(layer.getCurrentRates(), (std::array<float, 3>{0.01f, 0.01f, 0.001f}));
    EXPECT_TRUE(layer.getEngine()->isLearningDisabled());
    // The 101st frame itself is no longer learnt.
    EXPECT_EQ(static_cast<std::uint32_t>(layer.getEngine()->pixel(2, 2).modes[0].hitCount), hitsBefore);
}

TEST_F(MultiLayerTest, LearningSpeedSetsTheRatesAndReportsWhetherItWasAlreadySet)
{
    MultiLayer layer(config, IBGS::Slow);
    // true: Slow is already the speed given at construction.
    EXPECT_TRUE(layer.setLearningSpeed(IBGS::Slow));
    // Fast differs, so false, and the rates afterwards are 0.5, 0.5 and 0.05.
    EXPECT_FALSE(layer.setLearningSpeed(IBGS::Fast));
    EXPECT_EQ(layer.getCurrentRates(), (std::array<float, 3>{0.5f, 0.5f, 0.05f}));
    // Closed also leaves the rates unchanged.
    EXPECT_FALSE(layer.setLearningSpeed(IBGS::Closed));
    EXPECT_EQ(layer.getCurrentRates(), (std::array<float, 3>{0.5f, 0.5f, 0.05f}));
    // Back to Slow after other speeds: false, and the rates become 0.001, 0.001 and 0.0001.
    EXPECT_FALSE(layer.setLearningSpeed(IBGS::Slow));
    EXPECT_EQ(layer.getCurrentRates(), (std::array<float, 3>{0.001f, 0.001f, 0.0001f}));
}

TEST_F(MultiLayerTest, FramesOfAnotherSizeOrTypeGiveAnEmptyMaskAndLeaveTheModel)
{
    MultiLayer layer(config, IBGS::Fast);
    cv::Mat foreground;
    cv::Mat background;
    layer.process(scene(8, 6, 4), foreground, background);
    // One 8x6 colour frame fixes the size and type the layer accepts.
    ASSERT_EQ(layer.getFrameNumber(), 1u);

    const cv::Mat bigger(8, 10, CV_8UC3, cv::Scalar(255, 0, 0));
    layer.process(bigger, foreground, background);
    // The refused frame gets a zero mask of its own 10x8 size, not of the model's.
    EXPECT_EQ(foreground.size(), bigger.size());
    EXPECT_EQ(cv::countNonZero(foreground), 0);
    const cv::Mat grey(6, 8, CV_8UC1, cv::Scalar(9));
    layer.process(grey, foreground, background);
    EXPECT_EQ(cv::countNonZero(foreground), 0);
    // Neither refused frame is counted by the layer or by its engine.
    EXPECT_EQ(layer.getFrameNumber(), 1u);
    EXPECT_EQ(layer.getEngine()->getFrameCount(), 1u);
}

}

namespace {

TEST_F(MultiLayerTest, UnwritableModelFileIsReportedAndTheModelKeepsWorking)
{
    std::ostringstream debug;
    // Debug output is captured to find the write error.
    Debug::getInstance().setOutputForTesting(&debug, true);
    // The folder does not exist, so the model file cannot be opened.
    const std::string missing = root.path() + "/no-such-folder/background.yml";
    {
        MultiLayer layer(config, IBGS::Fast);
        layer.setConfigFilePath(missing);
        cv::Mat foreground;
        cv::Mat background;
        layer.process(scene(6, 4, 5), foreground, background);
        layer.process(scene(6, 4, 5), foreground, background);
        // Both frames are processed although the model file cannot be written.
        EXPECT_EQ(layer.getFrameNumber(), 2u);
    }
    // Detached before debug goes out of scope.
    Debug::getInstance().setOutputForTesting(nullptr, false);
    // The logged error refers to the -temp path.
    EXPECT_NE(debug.str().find("Error opening background model output file %s.\n" + missing + "-temp"),
              std::string::npos);
    // No model file appears at the missing path.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}
