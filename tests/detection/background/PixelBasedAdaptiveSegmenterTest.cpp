/*
 * Tests the PBAS background engine, the generator that fills its random tables, and the
 * PixelBasedAdaptiveSegmenter wrapper that reads and writes the engine's XML configuration. The
 * engine tests call PBAS::process directly on seeded noise frames and check the mask, the return
 * code and how many samples the engine has learned. The wrapper tests first create a
 * ProjectFolder, so the constructor can find or create its configuration file under a temporary
 * root. They then check the file's keys, how the learning speed sets T_dec, and how many frames a
 * still object takes to be absorbed, using the shared absorb helper.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/background/MultiplyWithCarryRandom.h"
#include "detection/background/PBAS.h"
#include "detection/background/PixelBasedAdaptiveSegmenter.h"
#include "tests/support/TempRoot.h"

using bgslibrary::algorithms::IBGS;
using bgslibrary::algorithms::PixelBasedAdaptiveSegmenter;

namespace {

// The path is written as it is on the device; each test resolves it through TempRoot::file to
// reach the copy under its temporary root.
constexpr const char* configFile = "/home/pi/projects/Ombrevale/PixelBasedAdaptiveSegmenter.xml";

// Each channel is filled with uniform values from 40 up to but not including 200, and the seed
// makes the frame reproducible. Colours outside that range, such as the 250 used by absorb,
// therefore differ from every pixel of the scene.
cv::Mat scene(int width, int height, int seed)
{
    cv::Mat image(height, width, CV_8UC3);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(image, cv::RNG::UNIFORM, 40, 200);
    return image;
}

// A project folder under a temporary root, as on the device.
struct ProjectFolder {
    testsupport::TempRoot root;
    // The segmenter's constructor writes its configuration into this folder, so the folder must
    // exist before any segmenter is built.
    ProjectFolder() { std::filesystem::create_directories(root.file("/home/pi/projects/Ombrevale")); }
};

// A default-constructed generator always gives this fixed sequence. draw(n) is next() reduced
// modulo n, and draw(0) returns 0 rather than dividing by zero.
TEST(MultiplyWithCarryRandomTest, GoldenSequence)
{
    MultiplyWithCarryRandom random;
    const std::uint32_t golden[] = {130063606u,  3003295397u, 3870020839u, 1350273629u,
                                    4024955497u, 3216027310u, 1172977286u, 1125683993u};
    for (std::uint32_t expected : golden)
        EXPECT_EQ(random.next(), expected);

    MultiplyWithCarryRandom bounded;
    // A second fresh generator starts the same sequence, so its first draw is the first golden
    // value modulo 20.
    EXPECT_EQ(bounded.draw(20), 130063606u % 20);
    EXPECT_EQ(bounded.draw(0), 0u);
}

// The engine holds six parallel tables of 1000 entries each. The constructor fills them, setN and
// setT_upper refill them, and other setters leave them as they are.
TEST(PBASTest, RandomTablesAreFilledAtConstructionAndRefilledOnParameterChange)
{
    struct Row {
        int a, b, c, d, e, f;
    };
    // Collects entry i of all six tables, so that one comparison checks a whole row.
    auto row = [](const PBAS& engine, std::size_t i) {
        const PBAS::RandomTables& t = engine.getRandomTables();
        return Row{t.sampleIndex[i], t.xOffset[i], t.yOffset[i], t.unusedIndex[i], t.selfUpdate[i], t.neighbourUpdate[i]};
    };
    auto expectRow = [&](const PBAS& engine, std::size_t i, Row expected) {
        const Row actual = row(engine, i);
        EXPECT_EQ(actual.a, expected.a) << i;
        EXPECT_EQ(actual.b, expected.b) << i;
        EXPECT_EQ(actual.c, expected.c) << i;
        EXPECT_EQ(actual.d, expected.d) << i;
        EXPECT_EQ(actual.e, expected.e) << i;
        EXPECT_EQ(actual.f, expected.f) << i;
    };

    PBAS engine;
    ASSERT_EQ(engine.getRandomTables().sampleIndex.size(), 1000u);
    expectRow(engine, 0, {6, 1, 0, 9, 97, 110});
    expectRow(engine, 1, {6, 1, 0, 9, 151, 138});
    expectRow(engine, 999, {8, 0, 1, 12, 173, 157});

    // With N at 5, every sample index shown is below 5, where the defaults gave 6 and 8.
    engine.setN(5);
    expectRow(engine, 0, {3, 0, 0, 1, 161, 153});
    expectRow(engine, 1, {1, 1, 0, 3, 102, 197});
    expectRow(engine, 999, {4, 1, 0, 3, 156, 5});

    // After this call, the values shown in the last two tables are all below 7.
    engine.setT_upper(7);
    expectRow(engine, 0, {4, 1, 0, 2, 3, 3});
    expectRow(engine, 1, {0, -1, -1, 0, 6, 0});
    expectRow(engine, 999, {4, 0, -1, 2, 1, 1});

    // Other setters leave the tables alone.
    engine.setAlpha(3);
    engine.setT_dec(1);
    expectRow(engine, 0, {4, 1, 0, 2, 3, 3});
}

// The first frame has no samples to match, so every pixel is foreground. Each later identical
// frame matches the learned samples, so nothing is foreground.
TEST(PBASTest, FirstFrameIsForegroundAndAStaticSceneIsBackgroundFromTheSecond)
{
    PBAS engine;
    const cv::Mat image = scene(24, 18, 1);
    cv::Mat mask;
    // A return of 1 means the frame was accepted and segmented.
    ASSERT_EQ(engine.process(image, mask), 1);
    EXPECT_EQ(cv::countNonZero(mask), 24 * 18);
    EXPECT_EQ(engine.getSampleCount(), 1);
    for (int frame = 2; frame <= 25; ++frame) {
        ASSERT_EQ(engine.process(image, mask), 1);
        EXPECT_EQ(cv::countNonZero(mask), 0) << frame;
    }
    // Twenty-five frames were processed, but the count stops at 20, the default N.
    EXPECT_EQ(engine.getSampleCount(), 20);

    // A single-channel frame follows the same rules: all foreground at first, then all background.
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    PBAS single;
    single.process(grey, mask);
    EXPECT_EQ(cv::countNonZero(mask), 24 * 18);
    single.process(grey, mask);
    EXPECT_EQ(cv::countNonZero(mask), 0);
}

// Refused frames return 0. An empty first frame prints the error and leaves the caller's mask
// untouched, as the value 7 shows.
TEST(PBASTest, EmptyOrMismatchedFramesAreRefused)
{
    PBAS engine;
    cv::Mat mask(2, 2, CV_8UC1, cv::Scalar(7));
    testing::internal::CaptureStdout();
    EXPECT_EQ(engine.process(cv::Mat(), mask), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Error: Occurrence of to small (or empty?) image size in PBAS. STOPPING "),
              std::string::npos);
    EXPECT_EQ(mask.at<unsigned char>(0, 0), 7);

    // This first accepted frame fixes the engine's size (10 x 8), channel count and 8-bit depth. A
    // change in any of the three is refused below.
    engine.process(scene(10, 8, 2), mask);
    EXPECT_EQ(engine.process(scene(12, 8, 2), mask), 0);
    EXPECT_EQ(engine.process(cv::Mat(8, 10, CV_8UC1, cv::Scalar(3)), mask), 0);
    EXPECT_EQ(engine.process(cv::Mat(8, 10, CV_32FC3, cv::Scalar(3)), mask), 0);
    // The refused frames add no samples.
    EXPECT_EQ(engine.getSampleCount(), 1);
}

// For each speed, a fresh folder makes the constructor create the file. The file holds fifteen
// keys in this order, with N 20, T_upper 200 and alpha 7. Only T_dec depends on the speed: 20 for
// Slow and Closed, 1.5 for Fast.
TEST(PixelBasedAdaptiveSegmenterTest, ConfigurationIsCreatedWithTheConstructionValuesAndReadBack)
{
    struct Case {
        IBGS::LearningSpeed speed;
        double tDec;
    };
    for (const Case& c : {Case{IBGS::Slow, 20.0}, Case{IBGS::Fast, 1.5}, Case{IBGS::Closed, 20.0}}) {
        ProjectFolder folder;
        PixelBasedAdaptiveSegmenter model(c.speed);
        ASSERT_TRUE(folder.root.exists(configFile));
        cv::FileStorage storage(folder.root.file(configFile), cv::FileStorage::READ);
        std::vector<std::string> names;
        for (const cv::FileNode& node : storage.root())
            names.push_back(node.name());
        EXPECT_EQ(names, (std::vector<std::string>{"enableInputBlur", "enableOutputBlur", "alpha", "beta", "N",
                                                   "Raute_min", "R_incdec", "R_lower", "R_scale", "T_dec", "T_inc",
                                                   "T_init", "T_lower", "T_upper", "showOutput"}));
        EXPECT_EQ(static_cast<int>(storage["N"]), 20);
        EXPECT_EQ(static_cast<int>(storage["T_upper"]), 200);
        EXPECT_DOUBLE_EQ(static_cast<double>(storage["alpha"]), 7.0);
        EXPECT_DOUBLE_EQ(static_cast<double>(storage["T_dec"]), c.tDec);
        EXPECT_DOUBLE_EQ(model.getTDec(), c.tDec);
    }
}

// When the file is only partly readable, a usable value (N = 12) is kept, an unreadable one (alpha
// written as text) falls back to 7, and a missing key takes the file default. The file is then
// rewritten with all three.
TEST(PixelBasedAdaptiveSegmenterTest, AMissingKeyTakesItsDefaultAndTheFileIsRewritten)
{
    ProjectFolder folder;
    {
        cv::FileStorage storage(folder.root.file(configFile), cv::FileStorage::WRITE);
        storage << "N" << 12 << "alpha" << "seven";
    }
    PixelBasedAdaptiveSegmenter model(IBGS::Fast);
    // T_dec was missing: the file default, not the speed's value.
    EXPECT_DOUBLE_EQ(model.getTDec(), 0.05);
    cv::FileStorage storage(folder.root.file(configFile), cv::FileStorage::READ);
    EXPECT_EQ(static_cast<int>(storage["N"]), 12);
    EXPECT_DOUBLE_EQ(static_cast<double>(storage["alpha"]), 7.0);
    EXPECT_DOUBLE_EQ(static_cast<double>(storage["T_dec"]), 0.05);

    cv::Mat foreground;
    cv::Mat background;
    const cv::Mat image = scene(16, 12, 3);
    for (int frame = 0; frame < 15; ++frame)
        model.process(image, foreground, background);
    // Fifteen frames are processed, but the sample count stops at the N of 12 taken from the file.
    EXPECT_EQ(model.getEngine().getSampleCount(), 12);
}

// Asking for the speed the model already has returns true, and each switch shown returns false.
// Slow and Fast set T_dec to 20 and 1.5, while Closed keeps the previous value.
TEST(PixelBasedAdaptiveSegmenterTest, LearningSpeedChangesTheForegroundRate)
{
    ProjectFolder folder;
    PixelBasedAdaptiveSegmenter model(IBGS::Slow);
    EXPECT_TRUE(model.setLearningSpeed(IBGS::Slow));
    EXPECT_FALSE(model.setLearningSpeed(IBGS::Fast));
    EXPECT_DOUBLE_EQ(model.getTDec(), 1.5);
    EXPECT_FALSE(model.setLearningSpeed(IBGS::Closed));
    EXPECT_DOUBLE_EQ(model.getTDec(), 1.5);
    EXPECT_FALSE(model.setLearningSpeed(IBGS::Slow));
    EXPECT_DOUBLE_EQ(model.getTDec(), 20.0);
}

// Frames until a still object is absorbed, and the update-rate bounds seen on the way.
struct Absorption {
    int frames = 0;
    double minT = 0;
    double maxT = 0;
};

// Thirty frames of the empty scene are learned first, so the object is the only change. The helper
// then counts the frames until none of the rectangle's 120 pixels is foreground, giving up at
// 4000.
Absorption absorb(IBGS::LearningSpeed speed)
{
    ProjectFolder folder;
    PixelBasedAdaptiveSegmenter model(speed);
    const cv::Mat empty = scene(40, 30, 3);
    cv::Mat foreground;
    cv::Mat background;
    model.process(empty, foreground, background);
    EXPECT_EQ(foreground.type(), CV_8UC1);
    for (int frame = 0; frame < 29; ++frame)
        model.process(empty, foreground, background);
    EXPECT_EQ(cv::countNonZero(foreground), 0);
    // The test expects the wrapper's background output to be all zero once the scene is learned.
    EXPECT_EQ(cv::norm(background, cv::NORM_INF), 0.0);

    cv::Mat withObject = empty.clone();
    const cv::Rect object(14, 10, 12, 10);
    // Each channel of this colour lies outside the scene's 40 to 199 range, so every object pixel
    // differs from the learned background.
    cv::rectangle(withObject, object, cv::Scalar(250, 10, 120), cv::FILLED);
    Absorption result;
    for (result.frames = 1; result.frames < 4000; ++result.frames) {
        model.process(withObject, foreground, background);
        if (result.frames == 1)
            EXPECT_EQ(cv::countNonZero(foreground(object)), object.area());
        if (cv::countNonZero(foreground(object)) == 0)
            break;
    }
    // The range of the engine's T matrix is taken after absorption, for the bounds check in the
    // caller.
    cv::minMaxLoc(model.getEngine().getT(), &result.minT, &result.maxT);
    return result;
}

TEST(PixelBasedAdaptiveSegmenterTest, StillObjectIsAbsorbedSoonerAtTheHigherSpeed)
{
    const Absorption slow = absorb(IBGS::Slow);
    const Absorption fast = absorb(IBGS::Fast);
    EXPECT_LT(slow.frames, 4000);
    // A result of 4000 would mean the slow model never absorbed the object, so the first check
    // makes the comparison meaningful.
    EXPECT_LT(fast.frames, slow.frames);
    // Updates that would reach a bound are skipped, so T stays strictly inside (2, 200).
    for (const Absorption& a : {slow, fast}) {
        EXPECT_GT(a.minT, 2.0);
        EXPECT_LT(a.maxT, 200.0);
    }
}

// After a 16 x 12 first frame, the engine refuses frames of another size or depth. The wrapper
// then returns an all-zero mask sized to the incoming frame, and the engine learns nothing from
// it.
TEST(PixelBasedAdaptiveSegmenterTest, FramesOfAnotherSizeOrTypeGiveAnEmptyMask)
{
    ProjectFolder folder;
    PixelBasedAdaptiveSegmenter model(IBGS::Fast);
    cv::Mat foreground;
    cv::Mat background;
    model.process(scene(16, 12, 4), foreground, background);
    EXPECT_EQ(cv::countNonZero(foreground), 16 * 12);

    model.process(scene(20, 12, 4), foreground, background);
    EXPECT_EQ(foreground.size(), cv::Size(20, 12));
    EXPECT_EQ(cv::countNonZero(foreground), 0);
    model.process(cv::Mat(12, 16, CV_16UC3, cv::Scalar(1)), foreground, background);
    EXPECT_EQ(cv::countNonZero(foreground), 0);
    EXPECT_EQ(model.getEngine().getSampleCount(), 1);

    // An empty frame keeps the previous mask.
    testing::internal::CaptureStdout();
    model.process(cv::Mat(), foreground, background);
    // The captured text is discarded; capturing only keeps the engine's error message out of the
    // test log.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cv::countNonZero(foreground), 16 * 12);
}

}
