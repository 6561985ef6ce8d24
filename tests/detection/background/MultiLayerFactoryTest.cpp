/*
 * Exercises multiLayerFactory, which picks a background model from its settings, crops each frame
 * to the floor-space box and returns a foreground mask. The fixture's FakeSettings reads a
 * SettingsState held by reference, and the factory's clock calls back into the fixture's now. A
 * test therefore steers the factory by editing state and now between calls to init() and
 * process(). Debug output goes into a string stream that tests search for messages. Some setting
 * changes reach the factory only at the next init(), others at the next frame.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <sstream>

#include <opencv2/core.hpp>

#include "detection/background/MultiLayer.h"
#include "detection/background/MultiLayerFactory.h"
#include "detection/background/PixelBasedAdaptiveSegmenter.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"

using bgslibrary::algorithms::IBGS;
using bgslibrary::algorithms::MultiLayer;
using bgslibrary::algorithms::PixelBasedAdaptiveSegmenter;

namespace {

// Defaults describe an enabled, operating front end of type 0 whose floor space spans the whole
// image from scene(): corners (0,0) and (39,29) give a bounding box of exactly 40x30, so the mask
// matches the frame size.
struct SettingsState {
    int operating = 1;
    int enable = 1;
    int type = 0;
    int detectionMode = 0;
    int queueCounting = 0;
    bool environmentChange = false;
    std::vector<cv::Point> floorSpace{{0, 0}, {39, 0}, {39, 29}, {0, 29}};
    int sadWindow = 3;
};

// Every getter reads the shared state at call time, so edits a test makes after building the
// factory are seen without rebuilding it.
class FakeSettings : public BackgroundSettingsInterface {
public:
    explicit FakeSettings(const SettingsState& state) : state(state) {}
    int isOperating() const override { return state.operating; }
    int getBackgroundEnable() const override { return state.enable; }
    int getBackgroundType() const override { return state.type; }
    int getDetectionMode() const override { return state.detectionMode; }
    int getQueueCounting() const override { return state.queueCounting; }
    bool getEnvironmentChangeDetection() const override { return state.environmentChange; }
    std::vector<cv::Point> getScaledFloorSpace() const override { return state.floorSpace; }
    int getScaledSADWindow() const override { return state.sadWindow; }

private:
    // Bound to the fixture's state member, which outlives every factory made in a test; assigning
    // a new SettingsState to that member keeps the binding.
    const SettingsState& state;
};

// timegm reads the fields as UTC, so one hour and minute give one instant whatever the host's time
// zone; tests vary only hour, minute and second.
std::time_t utc(int hour, int minute, int second = 0)
{
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 2;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm);
}

// Fills a 40x30 three-channel image with uniform values in [low, high) from an RNG seeded with
// seed, so one seed repeats one image exactly; a range of 120 to 255 brightens the scene and 0 to
// 80 darkens it.
cv::Mat scene(int seed, int low = 40, int high = 200)
{
    cv::Mat image(30, 40, CV_8UC3);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(image, cv::RNG::UNIFORM, low, high);
    return image;
}

class MultiLayerFactoryTest : public ::testing::Test {
protected:
    MultiLayerFactoryTest()
    {
        // The factory writes its configuration and model files in this folder, so the folder must
        // exist before any factory is made.
        std::filesystem::create_directories(root.file("/home/pi/projects/Ombrevale"));
        Debug::getInstance().setOutputForTesting(&debug, true);
    }
    ~MultiLayerFactoryTest() override
    {
        // Detaches the stream before it is destroyed with the fixture.
        Debug::getInstance().setOutputForTesting(nullptr, false);
    }

    // Each call builds a fresh FakeSettings over the same state and a clock that returns the
    // fixture's now at each call, so moving now moves the factory's time.
    std::unique_ptr<multiLayerFactory> make()
    {
        return std::make_unique<multiLayerFactory>(std::make_unique<FakeSettings>(state),
                                                   multiLayerFactory::defaultConfigPath,
                                                   multiLayerFactory::defaultModelPath, 0.5f,
                                                   LocalClock([this] { return now; }, 0));
    }

    // Frame duration is 0.1 each time; by default level and changed report no light change.
    cv::Mat frame(multiLayerFactory& factory, const cv::Mat& image, short level = 0, short changed = 0)
    {
        return factory.process(0.1f, image, level, changed);
    }

    testsupport::TempRoot root;
    std::ostringstream debug;
    SettingsState state;
    std::time_t now = utc(9, 30);
};

TEST_F(MultiLayerFactoryTest, DisabledGivesAnAllOnesMaskUntilTheNextInitAfterEnabling)
{
    state.enable = 0;
    auto factory = make();
    factory->init();
    EXPECT_FALSE(factory->hasModel());
    const cv::Mat mask = frame(*factory, scene(1));
    EXPECT_EQ(mask.size(), cv::Size(40, 30));
    EXPECT_EQ(mask.type(), CV_8UC1);
    // Counts pixels equal to 1, not nonzero pixels, so all 40*30 = 1200 must hold exactly 1.
    EXPECT_EQ(cv::countNonZero(mask == 1), 40 * 30);

    state.enable = 1;
    // Enabling takes effect only at init(): a frame processed in between still finds no model.
    frame(*factory, scene(1));
    EXPECT_FALSE(factory->hasModel());
    factory->init();
    ASSERT_TRUE(factory->hasModel());
    EXPECT_NE(dynamic_cast<const MultiLayer*>(factory->getModel()), nullptr);

    // A type change alone keeps the running model; disabling drops it.
    state.type = 1;
    factory->init();
    EXPECT_NE(dynamic_cast<const MultiLayer*>(factory->getModel()), nullptr);
    state.enable = 0;
    factory->init();
    EXPECT_FALSE(factory->hasModel());
}

TEST_F(MultiLayerFactoryTest, ModelFilesLiveInTheProjectFolderUnderTheRoot)
{
    struct Case {
        int type;
        const char* config;
        bool modelFile;
    };
    // Type 0 writes MultiLayerBGS.xml and a background.yml model; type 1 writes its own
    // configuration and no model file.
    for (const Case& c : {Case{0, "/home/pi/projects/Ombrevale/MultiLayerBGS.xml", true},
                          Case{1, "/home/pi/projects/Ombrevale/PixelBasedAdaptiveSegmenter.xml", false}}) {
        SCOPED_TRACE(c.type);
        // The folder is emptied per case so a file left by the previous type cannot satisfy the
        // checks.
        std::filesystem::remove_all(root.file("/home/pi/projects/Ombrevale"));
        std::filesystem::create_directories(root.file("/home/pi/projects/Ombrevale"));
        state.type = c.type;
        {
            auto factory = make();
            factory->init();
            EXPECT_EQ(factory->getConfigPath(), root.file(multiLayerFactory::defaultConfigPath));
            const cv::Mat mask = frame(*factory, scene(2));
            EXPECT_EQ(mask.size(), cv::Size(40, 30));
            EXPECT_TRUE(root.exists(c.config));
        }
        // Checked once the factory has gone out of scope.
        EXPECT_EQ(root.exists("/home/pi/projects/Ombrevale/background.yml"), c.modelFile);
    }
}

TEST_F(MultiLayerFactoryTest, ChangedFloorSpaceRecreatesTheModelAndMovesTheBox)
{
    auto factory = make();
    factory->init();
    frame(*factory, scene(3));
    const IBGS* first = factory->getModel();

    // Moved floor space: x runs 10 to 29 and y 4 to 23, so the box is 20x20 at (10,4); the next
    // frame rebuilds the model and the mask shrinks to the box.
    state.floorSpace = {{10, 4}, {29, 4}, {29, 23}, {10, 23}};
    const cv::Mat mask = frame(*factory, scene(3));
    EXPECT_NE(factory->getModel(), first);
    EXPECT_EQ(factory->getFloorSpaceBox(), cv::Rect(10, 4, 20, 20));
    EXPECT_EQ(mask.size(), cv::Size(20, 20));

    // Once a fast-learning model runs, a moved floor space is not followed.
    factory->recreateMultiLayer(2);
    ASSERT_TRUE(factory->isFastLearning());
    const IBGS* fast = factory->getModel();
    state.floorSpace = {{0, 0}, {39, 0}, {39, 29}, {0, 29}};
    // The mask keeps the old 20x20 box although the floor space now spans the whole image.
    EXPECT_EQ(frame(*factory, scene(3)).size(), cv::Size(20, 20));
    EXPECT_EQ(factory->getModel(), fast);
}

TEST_F(MultiLayerFactoryTest, LightChangesSwitchToAFastModelClearTheMaskAndReturnToNormal)
{
    // Light-change handling runs only with environment change detection on; the next test shows
    // the opposite.
    state.environmentChange = true;
    auto factory = make();
    factory->init();
    const cv::Mat before = scene(4);
    // Three still frames let the normal model learn the scene before the light changes.
    for (int i = 0; i < 3; ++i)
        frame(*factory, before);
    const IBGS* normal = factory->getModel();

    // Most of the box changes with the light: a fresh model at learning speed 2.
    const cv::Mat after = scene(5, 120, 255);
    cv::Mat mask = frame(*factory, after, 0, 1);
    // More than 60% of the 1200 box pixels, over 720, are foreground on the frame of the change.
    EXPECT_GT(cv::countNonZero(mask), static_cast<int>(0.6 * 40 * 30));
    EXPECT_NE(factory->getModel(), normal);
    // Schedule state 2 comes with the fast-learning model here; it is 1 again once a normal model
    // returns.
    EXPECT_EQ(factory->getScheduleState(), 2);
    EXPECT_TRUE(factory->isFastLearning());
    EXPECT_EQ(dynamic_cast<const MultiLayer*>(factory->getModel())->getLearningSpeed(), IBGS::Fast);
    EXPECT_NE(debug.str().find("light changed with multilayer not effective, change mode"), std::string::npos);
    EXPECT_NE(debug.str().find("islowlight0"), std::string::npos);

    // A second change while in that mode keeps the model; dim and mostly foreground clears the mask.
    const IBGS* fast = factory->getModel();
    for (int i = 0; i < 3; ++i)
        frame(*factory, after, 0, 1);
    // level 1 with changed 1 on a scene in 0 to 80 is logged as low light, and the mask comes back
    // empty.
    mask = frame(*factory, scene(6, 0, 80), 1, 1);
    EXPECT_EQ(factory->getModel(), fast);
    EXPECT_EQ(cv::countNonZero(mask), 0);
    EXPECT_NE(debug.str().find("islowlight1"), std::string::npos);

    // A quiet frame outside the first and last opening hour: back to a normal model.
    frame(*factory, after, 0, 0);
    // The quiet frame at 9:30 replaces the fast model with a new normal one.
    EXPECT_NE(factory->getModel(), fast);
    EXPECT_EQ(factory->getScheduleState(), 1);
    EXPECT_FALSE(factory->isFastLearning());
    EXPECT_NE(debug.str().find("change back normal mode"), std::string::npos);
}

TEST_F(MultiLayerFactoryTest, WithoutLightChangeDetectionLevelAndChangedHaveNoEffect)
{
    auto factory = make();
    factory->init();
    const cv::Mat before = scene(4);
    for (int i = 0; i < 3; ++i)
        frame(*factory, before);
    const IBGS* model = factory->getModel();
    // level 1 and changed 1 are ignored here: the model stays, over 80% of 1200 pixels (960) are
    // foreground, and no light message is logged.
    const cv::Mat mask = frame(*factory, scene(5, 120, 255), 1, 1);
    EXPECT_GT(cv::countNonZero(mask), static_cast<int>(0.8 * 40 * 30));
    EXPECT_EQ(factory->getModel(), model);
    EXPECT_EQ(debug.str().find("islowlight"), std::string::npos);
    EXPECT_EQ(debug.str().find("light changed"), std::string::npos);
}

TEST_F(MultiLayerFactoryTest, HourlyModelLearnsBesideTheRunningOneAndTakesOverAtMinuteFive)
{
    // Starting at 9:58 makes init record hour 9 as the model hour.
    now = utc(9, 58);
    auto factory = make();
    factory->init();
    EXPECT_EQ(factory->getModelHour(), 9);
    const cv::Mat image = scene(7);
    now = utc(9, 59);
    frame(*factory, image);
    // At 9:59 the hour has not turned, so no second model is started.
    EXPECT_FALSE(factory->hasNewModel());

    now = utc(10, 0);
    frame(*factory, image);
    // The first frame of hour 10 starts a second model that learns alongside the running one.
    ASSERT_TRUE(factory->hasNewModel());
    EXPECT_NE(debug.str().find("create new model"), std::string::npos);
    const IBGS* learning = factory->getNewModel();

    now = utc(10, 4, 59);
    // The temp-model message is looked for on standard output, so stdout is captured around this
    // frame.
    testing::internal::CaptureStdout();
    frame(*factory, image);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("temp background is running"), std::string::npos);
    // At 10:04:59 the swap is not due and the same learning model is kept.
    EXPECT_EQ(factory->getNewModel(), learning);

    now = utc(10, 5, 30);
    testing::internal::CaptureStdout();
    frame(*factory, image);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("swap model"), std::string::npos);
    // The frame in minute 5 promotes the learning model, empties the pending slot and sets the
    // model hour to 10.
    EXPECT_EQ(factory->getModel(), learning);
    EXPECT_FALSE(factory->hasNewModel());
    EXPECT_EQ(factory->getModelHour(), 10);

    // No frame during minute 5: the swap waits for minute 5 of a later hour.
    now = utc(11, 0);
    frame(*factory, image);
    const IBGS* next = factory->getNewModel();
    ASSERT_NE(next, nullptr);
    // Neither a later minute of hour 11 nor the start of hour 12 replaces or promotes the pending
    // model; it waits for minute 5 of hour 12.
    for (const std::time_t t : {utc(11, 4, 59), utc(11, 6), utc(12, 0), utc(12, 4)}) {
        now = t;
        frame(*factory, image);
        EXPECT_EQ(factory->getNewModel(), next);
    }
    now = utc(12, 5);
    frame(*factory, image);
    EXPECT_EQ(factory->getModel(), next);
    EXPECT_EQ(factory->getModelHour(), 12);

    // Outside operating hours the renewal does nothing.
    state.operating = 0;
    factory->init();
    now = utc(13, 0);
    // The schedule change itself re-creates the model at the next frame.
    frame(*factory, image);
    frame(*factory, image);
    EXPECT_FALSE(factory->hasNewModel());
}

TEST_F(MultiLayerFactoryTest, ScheduleChangeRecreatesTheModelOnlyWhenFollowingTheSchedule)
{
    struct Case {
        const char* name;
        int detectionMode;
        int queueCounting;
        bool recreated;
    };
    // Heat map is detection mode 3 and the last case is queue counting 3; only the case with both
    // at 0 follows the schedule.
    const Case cases[] = {
        {"line counting", 0, 0, true},
        {"heat map", 3, 0, false},
        {"queue counting 3", 0, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset in place rather than rebound, because the next FakeSettings refers to this same
        // object.
        state = SettingsState{};
        // The factory is made while disabled and enabled before init(), so the model comes from
        // init() reading the case's settings.
        state.enable = 0;
        auto factory = make();
        state.enable = 1;
        state.detectionMode = c.detectionMode;
        state.queueCounting = c.queueCounting;
        // Outside the schedule a model made by init learns slowly even in a first opening hour.
        state.operating = c.recreated ? 1 : 2;
        factory->init();
        EXPECT_EQ(factory->followsSchedule(), c.recreated);
        EXPECT_EQ(dynamic_cast<const MultiLayer*>(factory->getModel())->getLearningSpeed(), IBGS::Slow);
        const IBGS* model = factory->getModel();

        // The first opening hour begins: only a schedule-following front end re-creates.
        state.operating = 2;
        // Two frames are processed after the change; the result is checked only after the second.
        frame(*factory, scene(8));
        frame(*factory, scene(8));
        // A following front end ends with a different, fast-learning model; the others keep the
        // model from init().
        EXPECT_EQ(factory->getModel() != model, c.recreated);
        EXPECT_EQ(factory->isFastLearning(), c.recreated);
    }
}

TEST_F(MultiLayerFactoryTest, ImagesNotHoldingTheBoxAreRefusedWithAnEmptyMask)
{
    auto factory = make();
    factory->init();
    // A 30x20 image is smaller than the 40x30 box, so the box cannot be cropped from it.
    const cv::Mat small(20, 30, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat mask = frame(*factory, small);
    // The refused frame still yields a mask of the box size with no pixel set.
    EXPECT_EQ(mask.size(), cv::Size(40, 30));
    EXPECT_EQ(cv::countNonZero(mask), 0);
    // A one-channel image of the right size is refused as well.
    mask = frame(*factory, cv::Mat(30, 40, CV_8UC1, cv::Scalar(9)));
    EXPECT_EQ(cv::countNonZero(mask), 0);
    EXPECT_NE(debug.str().find("refused"), std::string::npos);
    // Neither frame reached the model: its frame count is still 0.
    EXPECT_EQ(dynamic_cast<const MultiLayer*>(factory->getModel())->getFrameNumber(), 0u);
}

}
