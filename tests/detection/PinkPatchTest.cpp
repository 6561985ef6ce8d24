/*
 * Tests PinkPatch, a learnt map of noise cells. In mode 0, each frame's person-height pixels are
 * binned by their floor point into step-sized grid cells, which grow by the growth rate per minute
 * of frame time and decay when not seen. A cell reaching the upper trigger is flagged and its
 * pixels enter the noise mask; a flagged cell falling to the lower trigger is reset. The map is
 * saved to an XML file on a period and reloaded by the next init. The fixture captures Debug
 * output in a string stream, counts messages in it, and keeps every file under a temporary root.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

#include "detection/PinkPatch.h"
#include "tests/support/DetectionSettings.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

namespace {

// Grid of the fixture's settings: 3 m ceiling, 100 degree lens, 0.1 m cells.
constexpr int gridColumns = 72;  // ceil(2 tan(50 deg) 3 / 0.1)
constexpr int gridRows = 54;     // ceil(12 / 16 of that / 0.1)
// The cell of the floor point (0.03, 0.03).
const cv::Point objectCell(36, 27);

class PinkPatchTest : public ::testing::Test {
protected:
    // The 16 x 12 image and the 0.1 m step give the 72 x 54 grid above. With a growth rate of 1
    // per minute, a cell seen every frame reaches the upper trigger of 10 after ten minutes of
    // frame time.
    void SetUp() override
    {
        std::filesystem::create_directories(root.file(folder));
        hostKind::setDevelopmentHost(true);
        Debug::getInstance().setOutputForTesting(&log, true);
        settings.scaled.size = {16, 12};
        auto& p = settings.pinkPatch;
        p.getPinkPatch() = true;
        p.getPinkPatchMode() = 0;
        p.getPinkPatchStep() = 0.1F;
        p.getPinkPatchSaveFramePeriodMinute() = 10.0F;
        p.getPinkPatchUpperTrigger() = 10.0F;
        p.getPinkPatchLowerTrigger() = 3.5F;
        p.getPinkPatchGrowthRate() = 1.0F;
        p.getPinkPatchDecayRate() = 0.25F;
    }

    // Debug output and the host kind were set through global calls in SetUp, so they are undone
    // here before later tests.
    void TearDown() override
    {
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    // Builds and inits a map. An empty path gives the dummy map, which never learns or saves.
    std::unique_ptr<PinkPatch> make(const std::string& path = PinkPatch::defaultDevicePath)
    {
        auto map = std::make_unique<PinkPatch>(settings.params(), path);
        map->init();
        return map;
    }

    // A floor 3 m below the camera with a person-height surface (1.5 m) over
    // the pixels of `object`, all of whose floor points are (x, y).
    static cv::Mat scene(const cv::Rect& object = {6, 4, 4, 4}, float x = 0.03F, float y = 0.03F)
    {
        cv::Mat points(12, 16, CV_32FC3, cv::Scalar(0.5F, 0.5F, 3.0F));
        points(object).setTo(cv::Scalar(x, y, 1.5F));
        return points;
    }

    // Writes the two nodes a map file holds, values and flags. The FileStorage closes the file
    // when it goes out of scope.
    void writeMap(const cv::Mat& values, const cv::Mat& flags) const
    {
        cv::FileStorage file(root.file(PinkPatch::defaultDevicePath), cv::FileStorage::WRITE);
        file << "pinkPatchNoiseMap" << values;
        file << "pinkPatchNoiseMapMask" << flags;
    }

    static cv::Mat zeroValues() { return cv::Mat::zeros(gridRows, gridColumns, CV_32FC1); }
    static cv::Mat zeroFlags() { return cv::Mat::zeros(gridRows, gridColumns, CV_8UC1); }

    // Counts non-overlapping occurrences of text in everything logged so far.
    int count(const std::string& text) const
    {
        const std::string all = log.str();
        int n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
            ++n;
        return n;
    }

    const std::string folder = "/home/pi/projects/Ombrevale";
    testsupport::TempRoot root;
    testsupport::DetectionSettings settings;
    std::ostringstream log;
};

}

TEST_F(PinkPatchTest, InitDerivesTheGridFromCeilingLensAndStep)
{
    const auto map = make();
    // State is 1 after init. 7.1505 m is 2 tan(50 deg) x 3 m, giving 72 columns of 0.1 m. The
    // missing map file is logged once, and the map starts at zero.
    EXPECT_EQ(map->getState(), 1);
    EXPECT_EQ(map->getMapSize(), cv::Size(gridColumns, gridRows));
    EXPECT_NEAR(map->getFloorSize().width, 7.1505F, 1e-3);
    EXPECT_FLOAT_EQ(map->getValueCeiling(), 11.0F);
    EXPECT_EQ(map->getNoiseMask().size(), cv::Size(16, 12));
    EXPECT_EQ(count("can't find \"" + root.file(PinkPatch::defaultDevicePath) + "\""), 1);
    EXPECT_EQ(cv::countNonZero(map->getNoiseValues()), 0);
}

TEST_F(PinkPatchTest, SurfaceSeenEveryFrameBecomesNoiseAfterTenMinutes)
{
    const auto map = make();
    const cv::Mat points = scene();
    // 0.1 s frames at 1 per minute add 1/600 each, so 5990 frames reach 9.983, just short of the
    // trigger of 10.
    for (int frame = 1; frame <= 5990; ++frame)
        map->postProcessDepthMap(points, 0.1F);
    EXPECT_NEAR(map->getNoiseValues().at<float>(objectCell), 5990.0F / 600.0F, 0.01F);
    EXPECT_EQ(map->getTriggerFlags().at<uchar>(objectCell), 0);
    EXPECT_EQ(cv::countNonZero(map->getNoiseMap()), 0);
    // By frame 6000 the cell reaches 10, so it is flagged and all 16 object pixels enter the noise
    // map.
    for (int frame = 5991; frame <= 6010; ++frame)
        map->postProcessDepthMap(points, 0.1F);
    EXPECT_EQ(map->getTriggerFlags().at<uchar>(objectCell), 1);
    EXPECT_EQ(cv::countNonZero(map->getNoiseMap()), 16);
    EXPECT_EQ(cv::countNonZero(map->getNoiseMap()(cv::Rect(6, 4, 4, 4))), 16);
    // Sixteen pixels fall into the cell, but it grows once per frame.
    EXPECT_LT(map->getNoiseValues().at<float>(objectCell), 10.1F);
}

TEST_F(PinkPatchTest, CellDoesNotGrowToTheValueCeiling)
{
    cv::Mat values = zeroValues();
    values.at<float>(objectCell) = 10.95F;
    values.at<float>(objectCell + cv::Point(1, 0)) = 10.85F;
    writeMap(values, zeroFlags());
    const auto map = make();
    cv::Mat points = scene();
    points(cv::Rect(0, 0, 2, 2)).setTo(cv::Scalar(0.13F, 0.03F, 1.5F));  // the next cell to the right
    map->postProcessDepthMap(points, 6.0F);  // +0.1
    // 10.95 + 0.1 would reach the ceiling of 11, so that cell is left as it was. 10.85 + 0.1 =
    // 10.95 stays below the ceiling and is taken. The cell at 10.95 is above the trigger of 10 and
    // gets flagged.
    EXPECT_FLOAT_EQ(map->getNoiseValues().at<float>(objectCell), 10.95F);
    EXPECT_NEAR(map->getNoiseValues().at<float>(objectCell + cv::Point(1, 0)), 10.95F, 1e-5);
    EXPECT_EQ(map->getTriggerFlags().at<uchar>(objectCell), 1);
}

TEST_F(PinkPatchTest, NoiseCellFallingToTheLowerTriggerIsReset)
{
    cv::Mat values = zeroValues(), flags = zeroFlags();
    values.at<float>(10, 10) = 3.53125F;  // minus 7.5 s x 0.25 / min = 0.03125: exactly 3.5
    values.at<float>(10, 11) = 3.5625F;
    values.at<float>(10, 12) = 0.01F;     // falls below 0: clamped
    flags.at<uchar>(10, 10) = flags.at<uchar>(10, 11) = 1;
    writeMap(values, flags);
    const auto map = make();
    // An empty object rectangle leaves only floor pixels, so the listed cells only decay. Reaching
    // exactly 3.5 counts as falling to the trigger, while 3.5625 drops to 3.53125 and stays
    // flagged.
    map->postProcessDepthMap(scene({0, 0, 0, 0}), 7.5F);
    EXPECT_EQ(map->getTriggerFlags().at<uchar>(10, 10), 0);
    EXPECT_EQ(map->getNoiseValues().at<float>(10, 10), 0.0F);
    EXPECT_EQ(map->getTriggerFlags().at<uchar>(10, 11), 1);
    EXPECT_EQ(map->getNoiseValues().at<float>(10, 11), 3.53125F);
    EXPECT_EQ(map->getNoiseValues().at<float>(10, 12), 0.0F);
}

TEST_F(PinkPatchTest, FramePeriodOutsideZeroToTenSecondsChangesNothing)
{
    struct Case {
        float dt;
        bool processed;
    };
    // A dt of 0 or 10 s is processed, while anything above 10 s, negative or NaN is skipped. A dt
    // of 0 is processed yet adds nothing.
    const Case cases[] = {{10.0F, true}, {10.01F, false}, {-0.01F, false},
                          {std::numeric_limits<float>::quiet_NaN(), false}, {0.0F, true}};
    for (const Case& c : cases) {
        const auto map = make();
        settings.pinkPatch.getPinkPatchUpperTrigger() = 10.0F;
        map->postProcessDepthMap(scene(), 10.0F);
        const float before = map->getNoiseValues().at<float>(objectCell);
        const cv::Mat maskBefore = map->getNoiseMask().clone();
        // The second frame fills the whole image with the object point, so a processed frame with
        // dt above 0 must change the cell.
        map->postProcessDepthMap(scene({0, 0, 16, 12}, 0.03F, 0.03F), c.dt);
        const float after = map->getNoiseValues().at<float>(objectCell);
        EXPECT_EQ(after != before, c.processed && c.dt > 0.0F) << c.dt;
        if (!c.processed)
            EXPECT_EQ(cv::norm(map->getNoiseMask(), maskBefore, cv::NORM_INF), 0.0) << c.dt;
        // State is 2 once any frame has been passed in, whether or not it was processed.
        EXPECT_EQ(map->getState(), 2);
    }
}

TEST_F(PinkPatchTest, FastGrowthSavesEveryFrameAndAgainWhenThePeriodElapses)
{
    settings.pinkPatch.getPinkPatchGrowthRate() = 600.0F;
    settings.pinkPatch.getPinkPatchSaveFramePeriodMinute() = 2.0F;
    const auto map = make();
    const cv::Mat points = scene();
    // 600 per minute adds 75 per 7.5 s frame, and the test expects a save attempt on every such
    // frame. 16 frames make exactly 2 minutes.
    for (int frame = 1; frame <= 16; ++frame) {  // 7.5 s each: 2 minutes after the 16th, not more
        map->postProcessDepthMap(points, 7.5F);
        EXPECT_EQ(count("pink patch saving attempted"), frame);
    }
    map->postProcessDepthMap(points, 7.5F);
    // The 17th frame passes the 2-minute period, adding a second save attempt to its own, and
    // resets the minutes since the last save.
    EXPECT_EQ(count("pink patch saving attempted"), 18);
    EXPECT_FLOAT_EQ(map->getMinutesSinceSave(), 0.0F);
}

TEST_F(PinkPatchTest, SavedMapIsReloadedByTheNextStartAndNoTemporaryFileRemains)
{
    settings.pinkPatch.getPinkPatchSaveFramePeriodMinute() = 1.0F;
    auto map = make();
    cv::Mat points = scene();
    // Six pixels map to a second floor point, so more than one cell becomes non-zero.
    points(cv::Rect(0, 0, 3, 2)).setTo(cv::Scalar(-1.0F, 0.5F, 1.2F));
    for (int frame = 0; frame < 13; ++frame)  // saved once, after 65 s
        map->postProcessDepthMap(points, 5.0F);
    ASSERT_EQ(count("pink patch saving attempted"), 1);
    const cv::Mat savedValues = map->getNoiseValues().clone();
    const cv::Mat savedFlags = map->getTriggerFlags().clone();
    map->postProcessDepthMap(points, 5.0F);  // after the save: not in the file

    // A second map on the same path loads the saved snapshot, not the later frame's values.
    const auto next = make();
    EXPECT_EQ(count("pink patch loaded"), 1);
    EXPECT_EQ(cv::norm(next->getNoiseValues(), savedValues, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(next->getTriggerFlags(), savedFlags, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::countNonZero(savedValues), 1);

    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(root.file(folder)))
        files.push_back(entry.path().filename().string());
    // Only the final file stays in the folder; no temporary file from the save remains.
    EXPECT_EQ(files, std::vector<std::string>{"pinkPatch.xml"});
}

TEST_F(PinkPatchTest, UnreadableOrMismatchedFileIsRejectedAndTheMapStartsFromZero)
{
    struct Case {
        const char* name;
        std::function<void()> write;
        const char* reason;
    };
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    // Each case writes a bad map file. The load error is logged once, with its reason where one is
    // given, and the map starts at zero with the grid's size and type.
    const Case cases[] = {
        {"garbage", [&] { root.writeFile(PinkPatch::defaultDevicePath, "<?xml version=\"1.0\"?>\n<opencv_storage><pink"); },
         nullptr},
        {"other grid", [&] { writeMap(cv::Mat::ones(10, 10, CV_32FC1), cv::Mat::zeros(10, 10, CV_8UC1)); },
         "recorded pink patch  has invalid dimension"},
        {"mask of another size", [&] { writeMap(zeroValues() + 1.0F, cv::Mat::zeros(10, 10, CV_8UC1)); },
         "recorded pink patch has an invalid matrix type or mask size"},
        {"no mask", [&] {
             cv::FileStorage file(root.file(PinkPatch::defaultDevicePath), cv::FileStorage::WRITE);
             file << "pinkPatchNoiseMap" << zeroValues() + 1.0F;
         },
         "recorded pink patch has an invalid matrix type or mask size"},
        {"double values", [&] { writeMap(cv::Mat::ones(gridRows, gridColumns, CV_64FC1), zeroFlags()); },
         "recorded pink patch has an invalid matrix type or mask size"},
        {"not a number", [&] {
             cv::Mat values = zeroValues() + 1.0F;
             values.at<float>(3, 3) = notANumber;
             writeMap(values, zeroFlags());
         },
         "recorded pink patch holds values that are not numbers"},
        {"flag 7", [&] {
             cv::Mat flags = zeroFlags();
             flags.at<uchar>(3, 3) = 7;
             writeMap(zeroValues() + 1.0F, flags);
         },
         "recorded pink patch holds values out of range"},
    };
    for (const Case& c : cases) {
        // Cleared so each case counts only its own messages.
        log.str("");
        c.write();
        const auto map = make();
        EXPECT_EQ(count("pink patch file load error , reset to zero "), 1) << c.name;
        if (c.reason != nullptr)
            EXPECT_EQ(count(c.reason), 1) << c.name;
        EXPECT_EQ(map->getNoiseValues().size(), cv::Size(gridColumns, gridRows)) << c.name;
        EXPECT_EQ(map->getNoiseValues().type(), CV_32FC1) << c.name;
        EXPECT_EQ(cv::countNonZero(map->getNoiseValues()), 0) << c.name;
        EXPECT_EQ(cv::countNonZero(map->getTriggerFlags()), 0) << c.name;
        map->postProcessDepthMap(scene(), 1.0F);  // and it works
        EXPECT_GT(map->getNoiseValues().at<float>(objectCell), 0.0F) << c.name;
    }
}

TEST_F(PinkPatchTest, ChangedStepIsClampedAndReallocatesTheMap)
{
    settings.pinkPatch.getPinkPatchStep() = 0.07F;
    const auto map = make();
    // A step of 0.07 is kept as given: 7.1505 / 0.07 = 102.15, which rounds up to 103 columns.
    EXPECT_FLOAT_EQ(map->getStep(), 0.07F);
    EXPECT_EQ(map->getMapSize().width, 103);  // ceil(7.1505 / 0.07)

    settings.pinkPatch.getPinkPatchStep() = 0.2F;
    map->init();
    // A step of 0.2 is clamped to 0.1, bringing back the 72 x 54 grid. Each init with a changed
    // step logs a parameter change.
    EXPECT_FLOAT_EQ(map->getStep(), 0.1F);
    EXPECT_EQ(map->getMapSize(), cv::Size(gridColumns, gridRows));
    EXPECT_EQ(map->getNoiseValues().size(), cv::Size(gridColumns, gridRows));
    EXPECT_EQ(count("pink patch parameter changed"), 2);

    // Once frames have been learnt, a change reallocates without reading the file.
    map->postProcessDepthMap(scene(), 1.0F);
    settings.environment.getCeilingHeight() = 3.2F;
    // A changed ceiling, once frames have been learnt, logs a reallocation and zeroes the map.
    map->init();
    EXPECT_EQ(count("reallocating pink patch - setting changed"), 1);
    EXPECT_EQ(cv::countNonZero(map->getNoiseValues()), 0);
    EXPECT_EQ(map->getMapSize().width, 77);  // ceil(2 tan(50 deg) 3.2 / 0.1)

    // Nothing changed: the learnt map stays.
    map->postProcessDepthMap(scene(), 1.0F);
    map->init();
    EXPECT_GT(cv::countNonZero(map->getNoiseValues()), 0);
}

TEST_F(PinkPatchTest, ProcessedStateIsReportedUntilTheFirstFrame)
{
    const auto map = make();
    EXPECT_EQ(cv::countNonZero(map->getNoiseMap()), 0);
    // Asking for the noise map before any frame logs the not-yet-run notice once. After the first
    // frame it is not logged again.
    EXPECT_EQ(count("\nPink Patch process not yet run\n"), 1);
    map->postProcessDepthMap(scene(), 0.1F);
    map->getNoiseMap();
    EXPECT_EQ(count("Pink Patch process not yet run"), 1);
}

TEST_F(PinkPatchTest, DummyMapNeverLearnsNorSaves)
{
    settings.pinkPatch.getPinkPatchGrowthRate() = 600.0F;
    settings.pinkPatch.getPinkPatchUpperTrigger() = 1.0F;
    // An empty path selects the dummy map. It learns nothing even with a growth rate of 600 and a
    // trigger of 1, never saves, and writes nothing into the folder.
    const auto map = make("");
    EXPECT_EQ(count("Dummy Pink Patch is used"), 1);
    for (int frame = 0; frame < 5; ++frame)
        map->postProcessDepthMap(scene(), 1.0F);
    EXPECT_EQ(cv::countNonZero(map->getNoiseMap()), 0);
    EXPECT_EQ(map->getNoiseMap().size(), cv::Size(16, 12));
    EXPECT_EQ(count("pink patch saving attempted"), 0);
    EXPECT_TRUE(std::filesystem::is_empty(root.file(folder)));
}

TEST_F(PinkPatchTest, PixelsInsideTheExclusionZoneDoNotFeedTheMap)
{
    // The polygon is in image pixels, covering columns 5..10 and rows 3..8. The object's pixels,
    // columns 6..9 and rows 4..7, lie inside it.
    settings.scaled.pinkPatchExclusionZone = {{5, 3}, {10, 3}, {10, 8}, {5, 8}};
    const auto map = make();
    map->postProcessDepthMap(scene({6, 4, 4, 4}), 1.0F);
    EXPECT_EQ(cv::countNonZero(map->getNoiseValues()), 0);
    map->postProcessDepthMap(scene({10, 4, 1, 1}), 1.0F);  // on the polygon's edge: learnt
    EXPECT_GT(map->getNoiseValues().at<float>(objectCell), 0.0F);
}

TEST_F(PinkPatchTest, NoiseRegionsAreFilledAndPixelModeUsesTheImageGrid)
{
    auto& p = settings.pinkPatch;
    p.getPinkPatchMode() = 1;
    p.getPinkPatch2dUpperTrigger() = 1.0F;
    p.getPinkPatch2dLowerTrigger() = 0.5F;
    p.getPinkPatch2dGrowthRate() = 5.0F;
    const auto map = make();
    // In mode 1 the grid is the 16 x 12 image itself with step 1, and the 2D rates apply. At 5 per
    // minute, each 10 s frame adds 0.83, so the trigger of 1 is passed only on the second frame.
    EXPECT_EQ(map->getMapSize(), cv::Size(16, 12));
    EXPECT_FLOAT_EQ(map->getStep(), 1.0F);
    cv::Mat points = scene({0, 0, 0, 0});
    // A ring of person-height pixels around a floor pixel.
    points(cv::Rect(4, 4, 3, 3)).setTo(cv::Scalar(9.0F, 9.0F, 1.5F));  // floor points far off: pixel cells
    points.at<cv::Vec3f>(5, 5) = cv::Vec3f(0.0F, 0.0F, 3.0F);
    map->postProcessDepthMap(points, 10.0F);  // +0.83: below the trigger
    EXPECT_EQ(cv::countNonZero(map->getNoiseMask()), 0);
    map->postProcessDepthMap(points, 10.0F);
    EXPECT_EQ(map->getTriggerFlags().at<uchar>(4, 4), 1);
    // The centre pixel shows the floor, so its own cell never grows or gets flagged.
    EXPECT_EQ(map->getTriggerFlags().at<uchar>(5, 5), 0);
    EXPECT_EQ(map->getNoiseMask().at<uchar>(5, 5), 1);  // the hole is filled
    EXPECT_EQ(cv::countNonZero(map->getNoiseMask()), 9);
}

TEST_F(PinkPatchTest, SaveIntoAMissingFolderIsReportedAndLeavesNoFile)
{
    // With the folder gone, the first frame's save fails and is logged, and the failed save does
    // not create the folder.
    std::filesystem::remove_all(root.file(folder));
    settings.pinkPatch.getPinkPatchGrowthRate() = 600.0F;
    const auto map = make();
    map->postProcessDepthMap(scene(), 1.0F);
    EXPECT_EQ(count("pink patch save failed: cannot create "), 1);
    EXPECT_FALSE(std::filesystem::exists(root.file(folder)));
}
