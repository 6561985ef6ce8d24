/*
 * Tests IdealSetting, which reads the environment, camera, block-matching and tracking groups to
 * pick processing settings from ceiling height and lens angle. refresh loads the JSON file at
 * IdealSetting::filePath into a common list and a map from rounded height to (value, name) pairs.
 * A missing or wrongly shaped file gives a built-in 26-height table, and unparsable JSON leaves
 * both empty. The same refresh derives the window sizes, tracking setting and FOV index that the
 * getters return, while getCeilingHeightIdealSettings looks up the current height on each call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "params/IdealSetting.h"
#include "storage/DatabaseLogger.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using sqlDatabase::IdealSetting;
using namespace sqlDatabase::ParamTableElement;

namespace {

class IdealSettingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        Debug::getInstance().setOutputForTesting(&console, true);
        // Every test starts with a 160-degree lens, FOV setting 10 and height 3.2, a height the
        // built-in table contains, with the ideal-setting switch off.
        camera.getCameraDegree() = 160;
        camera.getFOV() = 10;
        environment.getCeilingHeight() = 3.2f;
        blockMatching.getIdealSetting() = false;
    }
    void TearDown() override
    {
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    void writeFile(const std::string& text) const { root.writeFile(IdealSetting::filePath, text); }

    // Runs refresh with standard error captured.
    std::string refreshCapturingErrors()
    {
        std::ostringstream errors;
        // Swaps std::cerr's buffer for the stream and restores it before returning, so only
        // refresh's output is captured.
        auto* previous = std::cerr.rdbuf(errors.rdbuf());
        ideal.refresh();
        std::cerr.rdbuf(previous);
        return errors.str();
    }

    static IdealSetting::PairList pairs(std::initializer_list<IdealSetting::Pair> list) { return list; }

    testsupport::TempRoot root;
    std::ostringstream console;
    EnvironmentParam environment;
    CameraParam camera;
    BlockMatchingParam blockMatching;
    TrackingParam tracking;
    DatabaseLogger logger;
    // Declared after the groups it reads; changes made to their fields later in a test are seen,
    // as the height loop shows without a new refresh.
    IdealSetting ideal{&logger, environment, camera, blockMatching, tracking};
};

}

TEST_F(IdealSettingTest, WithoutAFileTheBuiltInTableApplies)
{
    ideal.refresh();
    // No file was written, so refresh logs this error and uses the built-in table.
    EXPECT_NE(std::string::npos, console.str().find("::ERROR::Error: could not open /home/pi/Kestrine/idealSetting.json."
                                                    " Defaulting to fallback ideal setting parameters"));
    EXPECT_EQ(pairs({{9, "FOV"}, {7, "SGBMSADWindow"}, {9, "Gaussian"}, {17, "MedianBlur"}, {35, "speckleRange"},
                     {1, "humanDetectionTflite"}}),
              ideal.getCeilingHeightIdealSettings());
    // The built-in fallback supplies no common list.
    EXPECT_TRUE(ideal.getCommonIdealSettings().empty());

    const auto& table = ideal.getCeilingHeightIdealSettingsMap();
    ASSERT_EQ(26u, table.size());
    EXPECT_FLOAT_EQ(2.0f, table.begin()->first);
    EXPECT_FLOAT_EQ(4.5f, table.rbegin()->first);
    struct Row {
        float height;
        float fov, window, gaussian, median, speckle, tflite;
    };
    // Sample heights with the six expected values in list order; for example, 4.0 gives FOV 7,
    // window 7, Gaussian 7, median 11, speckle 25 and tflite 0.
    const Row rows[] = {{2.0f, 10, 11, 15, 25, 50, 0}, {2.3f, 10, 11, 15, 25, 50, 0}, {2.4f, 10, 9, 15, 21, 45, 1},
                        {2.7f, 10, 9, 11, 19, 40, 1},  {3.1f, 9, 9, 11, 19, 35, 1},   {4.0f, 7, 7, 7, 11, 25, 0},
                        {4.3f, 6, 7, 5, 5, 25, 0},     {4.5f, 6, 5, 5, 5, 20, 0}};
    for (const auto& row : rows) {
        // No refresh here: the list is looked up for the current height on each call.
        environment.getCeilingHeight() = row.height;
        const auto list = ideal.getCeilingHeightIdealSettings();
        ASSERT_EQ(6u, list.size()) << row.height;
        const float expected[] = {row.fov, row.window, row.gaussian, row.median, row.speckle, row.tflite};
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_EQ(expected[i], list[i].first) << row.height << " " << list[i].second;
    }

    // The lookup needs an exact key: 3.25 lies between stored heights and gets nothing.
    environment.getCeilingHeight() = 3.25f;
    EXPECT_TRUE(ideal.getCeilingHeightIdealSettings().empty()) << "no key 3.25";
}

TEST_F(IdealSettingTest, OnlyA160DegreeLensAtSupportedHeightsGetsTheLists)
{
    // The common list comes back ordered by name, so 'a' with 2.5 comes before 'b'.
    writeFile(R"({"CommonIdealSettings": {"b": 1, "a": 2.5}})");
    ideal.refresh();
    EXPECT_EQ(pairs({{2.5f, "a"}, {1, "b"}}), ideal.getCommonIdealSettings());

    struct Case {
        int degree;
        float height;
        const char* message;
    };
    // Heights outside 2.0 to 4.5 and lenses other than 160 degrees get empty lists plus exactly
    // these lines.
    const Case cases[] = {
        {160, 1.9f, "Current ceiling height of 1.9m is not supported for ideal setting\n"},
        {160, 4.6f, "Current ceiling height of 4.6m is not supported for ideal setting\n"},
        {100, 3.2f, "Ideal setting based on ceiling height only applicable for counter model with 160 degree camera "
                    "lens \n"},
    };
    for (const auto& c : cases) {
        camera.getCameraDegree() = c.degree;
        environment.getCeilingHeight() = c.height;
        console.str("");
        EXPECT_TRUE(ideal.getCeilingHeightIdealSettings().empty());
        EXPECT_EQ(c.message, console.str());
    }
    // The loop leaves a 100-degree lens in place, so the common list is empty too.
    EXPECT_TRUE(ideal.getCommonIdealSettings().empty()) << "common list only for the 160-degree lens";
}

TEST_F(IdealSettingTest, FileKeysAreRoundedAndListsFollowNameOrder)
{
    // 2.95, 3.0 and 3.04 all round to 3.0, so with 3.5 and 4.2 the map holds three keys. Each
    // later key replaces the whole entry, which is why 3.0's Gaussian 13 is gone, and within an
    // entry the pairs are ordered by name.
    writeFile(R"({
        "CeilingHeightToIdealSettingMap": {
            "2.95": {"FOV": 10},
            "3.0": {"FOV": 9, "Gaussian": 13},
            "3.04": {"SGBMSADWindow": 5, "FOV": 8},
            "3.5": 7,
            "4.2": {}
        },
        "CommonIdealSettings": {"speckleRange": 20, "MedianBlur": 5}
    })");
    ideal.refresh();
    EXPECT_NE(std::string::npos, console.str().find("::INFO::Ideal setting file found: /home/pi/Kestrine/idealSetting.json"));
    EXPECT_NE(std::string::npos, console.str().find("Loaded ideal settings\n"));

    const auto& map = ideal.getCeilingHeightIdealSettingsMap();
    ASSERT_EQ(3u, map.size());
    EXPECT_EQ(pairs({{8, "FOV"}, {5, "SGBMSADWindow"}}), map.at(3.0f)) << "3.04 comes last in key order and wins";
    EXPECT_TRUE(map.at(3.5f).empty()) << "a height whose value is not an object";
    EXPECT_TRUE(map.at(4.2f).empty());
    EXPECT_EQ(pairs({{5, "MedianBlur"}, {20, "speckleRange"}}), ideal.getCommonIdealSettings());

    environment.getCeilingHeight() = 3.0f;
    EXPECT_EQ(map.at(3.0f), ideal.getCeilingHeightIdealSettings());

    // A file without the height member yields an empty map rather than the built-in table.
    writeFile(R"({"CommonIdealSettings": {"FOV": 9}})");
    ideal.refresh();
    EXPECT_TRUE(ideal.getCeilingHeightIdealSettingsMap().empty()) << "a missing member gives an empty map";
}

TEST_F(IdealSettingTest, InvalidJsonLeavesBothListsEmpty)
{
    writeFile(R"({"CommonIdealSettings": {"FOV": 9,}})");
    const std::string errors = refreshCapturingErrors();
    // find returning 0 means the error text starts the captured output.
    EXPECT_EQ(0u, errors.find("JSON parsing error: ")) << errors;
    EXPECT_TRUE(ideal.getCeilingHeightIdealSettingsMap().empty());
    EXPECT_TRUE(ideal.getCommonIdealSettings().empty());
}

TEST_F(IdealSettingTest, WronglyShapedJsonFallsBackToTheBuiltInTable)
{
    // Each file parses but has the wrong shape: a non-object root, a non-object map or common
    // list, height keys that give no finite float, or values that are not numbers.
    const char* const files[] = {
        "[]",
        "3.2",
        "null",
        R"("text")",
        R"({"CeilingHeightToIdealSettingMap": [1, 2]})",
        R"({"CeilingHeightToIdealSettingMap": {"high": {"FOV": 9}}})",
        R"({"CeilingHeightToIdealSettingMap": {"nan": {"FOV": 9}}})",
        R"({"CeilingHeightToIdealSettingMap": {"1e99": {"FOV": 9}}})",
        R"({"CeilingHeightToIdealSettingMap": {"3.2": {"FOV": "9"}}})",
        R"({"CeilingHeightToIdealSettingMap": {"3.2": {"FOV": null}}})",
        R"({"CommonIdealSettings": {"FOV": true}})",
        R"({"CommonIdealSettings": "FOV"})",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        writeFile(file);
        console.str("");
        // Unlike a parse failure, these cases write nothing to std::cerr and fall back to the
        // built-in table at the default 3.2.
        EXPECT_EQ("", refreshCapturingErrors());
        EXPECT_NE(std::string::npos, console.str().find("::ERROR::Error: unusable content in "
                                                        "/home/pi/Kestrine/idealSetting.json"));
        EXPECT_EQ(26u, ideal.getCeilingHeightIdealSettingsMap().size());
        EXPECT_EQ(6u, ideal.getCeilingHeightIdealSettings().size());
        EXPECT_TRUE(ideal.getCommonIdealSettings().empty());
    }
}

TEST_F(IdealSettingTest, WindowSizesFromCeilingHeightAndLens)
{
    // The switch is on, with group values 5 and 13 and tracking values 21 and 12, so cases that
    // keep these values show that no lens rule applied.
    blockMatching.getIdealSetting() = true;
    blockMatching.getGaussian() = 13;
    blockMatching.getSGBMSADWindow() = 5;
    tracking.getShoulderWidth() = 21;
    tracking.getSensitivity() = 12;

    struct Case {
        int degree;
        int fovSetting;
        float height;
        int window;
        int gaussian;
        float shoulderAndSensitivity;  // 0: the tracking group's values
    };
    // Lens degree, FOV setting and height pick the window and Gaussian sizes; for example, 100
    // degrees with FOV 10 gives 11 at 2.5, 9 at 3.0 and 5 at 4.0, while 160 and 120 degrees keep
    // the group's 5 and 13.
    const Case cases[] = {
        {100, 10, 2.4f, 11, 11, 30},  {100, 10, 2.5f, 11, 11, 0}, {100, 10, 3.0f, 9, 9, 0},  {100, 10, 3.3f, 9, 9, 0},
        {100, 10, 3.5f, 7, 7, 0},     {100, 10, 4.0f, 5, 5, 0},   {100, 10, 4.5f, 5, 5, 0},  {100, -2, 3.5f, 9, 9, 0},
        {100, -2, 4.5f, 9, 9, 0},     {100, -2, 2.5f, 11, 11, 0}, {90, 10, 2.7f, 11, 11, 0}, {90, 10, 3.2f, 9, 9, 0},
        {90, 10, 2.5f, 13, 13, 30},   {90, 10, 2.3f, 13, 13, 30}, {65, 10, 3.0f, 9, 11, 0},  {72, 10, 5.0f, 9, 11, 0},
        {160, 10, 3.0f, 5, 13, 0},    {120, 10, 3.0f, 5, 13, 0},
        // 3.1 - 2.7 in single precision falls just short of one step of 0.4.
        {90, 10, 3.1f, 11, 11, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.degree) + " degrees at " + std::to_string(c.height));
        camera.getCameraDegree() = c.degree;
        camera.getFOV() = c.fovSetting;
        environment.getCeilingHeight() = c.height;
        ideal.refresh();
        EXPECT_EQ(c.window, ideal.getSGBMSADWindow());
        EXPECT_EQ(c.gaussian, ideal.getGaussian());
        const auto& track = ideal.getTrackSetting();
        // Shoulder width and sensitivity become 30 only in the low-height cases marked so, and
        // otherwise equal the tracking group's 21 and 12.
        EXPECT_FLOAT_EQ(c.shoulderAndSensitivity == 0 ? 21 : c.shoulderAndSensitivity, track.getShoulderWidth());
        EXPECT_FLOAT_EQ(c.shoulderAndSensitivity == 0 ? 12 : c.shoulderAndSensitivity, track.getSensitivity());
        // Speed 0, a NaN morphy and a minimum distance of 5 are expected in every case, and the
        // fixture sets none of them.
        EXPECT_EQ(0, track.getSpeed());
        EXPECT_TRUE(std::isnan(track.getMorphy()));
        EXPECT_FLOAT_EQ(5.0f, track.getMinDistance());
    }

    console.str("");
    camera.getCameraDegree() = 120;
    ideal.refresh();
    // 120 degrees is reported as an unknown lens, and the window sizes seen for it above are the
    // database values.
    EXPECT_NE(std::string::npos,
              console.str().find("unknown Degree lens , please correct camera lens to proper type(100 ,90 ,65/72)\n"
                                 "Load database default setting due to unknown degree lens\n"));

    // With the switch off, 100 degrees at 2.4, which gave 11, 11 and 30 above, returns the group's
    // values.
    blockMatching.getIdealSetting() = false;
    camera.getCameraDegree() = 100;
    environment.getCeilingHeight() = 2.4f;
    ideal.refresh();
    EXPECT_EQ(5, ideal.getSGBMSADWindow()) << "switch off: the group's values";
    EXPECT_EQ(13, ideal.getGaussian());
    EXPECT_FLOAT_EQ(21, ideal.getTrackSetting().getShoulderWidth());
}

TEST_F(IdealSettingTest, FieldOfViewIndexByLensAndHeight)
{
    // FOV setting -1 picks the index from lens and height, -2 maps heights differently for 100
    // degrees and gives 10 for other lenses, and a positive setting is used as given.
    struct Case {
        int fovSetting;
        int degree;
        float height;
        int fov;
        const char* message;  // expected on the console, or null for none of the warnings
    };
    const char* const tooHigh = "Ceiling height too high for this lens , please contact for swap counter\n";
    // For 90 degrees, index 10 at 2.8 drops to 9 at 2.9 and to 5 at 5.0 and 5.5; at 5.6 it reaches
    // 4 with the too-high warning, whereas 160 degrees at 4.6 gives 4 with no warning.
    const Case cases[] = {
        {-1, 90, 2.8f, 10, nullptr},  {-1, 90, 2.9f, 9, nullptr},   {-1, 90, 4.3f, 7, nullptr},
        {-1, 90, 5.0f, 5, nullptr},   {-1, 90, 5.5f, 5, nullptr},   {-1, 90, 5.6f, 4, tooHigh},
        {-1, 100, 2.3f, 10, nullptr}, {-1, 100, 2.4f, 9, nullptr},  {-1, 100, 3.6f, 5, nullptr},
        {-1, 100, 3.9f, 4, nullptr},  {-1, 100, 4.0f, 4, nullptr},  {-1, 100, 4.1f, 4, tooHigh},
        {-1, 160, 2.9f, 10, nullptr}, {-1, 160, 4.5f, 6, nullptr},  {-1, 160, 4.6f, 4, nullptr},
        {-1, 65, 3.0f, 10, "unsupport feature for this lens type , will use default setting \n"},
        {-2, 100, 3.0f, 10, nullptr}, {-2, 100, 3.5f, 8, nullptr},  {-2, 100, 4.2f, 6, nullptr},
        {-2, 100, 4.7f, 4, nullptr},  {-2, 100, 4.8f, 4, "Ceiling height too high for this lens\n"},
        {-2, 90, 3.5f, 10, " other lens type is not support, will use back maximum fov of 10 \n"},
        {7, 100, 4.8f, 7, "manual select FOV \n"},
        {14, 160, 2.0f, 14, "manual select FOV \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fovSetting) + ", " + std::to_string(c.degree) + " degrees at " +
                     std::to_string(c.height));
        camera.getFOV() = c.fovSetting;
        camera.getCameraDegree() = c.degree;
        environment.getCeilingHeight() = c.height;
        console.str("");
        ideal.refresh();
        EXPECT_EQ(c.fov, ideal.getFOV());
        const std::string printed = console.str();
        // Cases without an expected line only check that no too-high warning was printed.
        if (c.message != nullptr)
            EXPECT_NE(std::string::npos, printed.find(c.message)) << printed;
        else
            EXPECT_EQ(std::string::npos, printed.find("too high")) << printed;
    }

    // A manual 7 is applied first; the unknown 120-degree lens in auto mode then leaves that index
    // in place.
    camera.getFOV() = 7;
    ideal.refresh();
    camera.getFOV() = -1;
    camera.getCameraDegree() = 120;
    console.str("");
    ideal.refresh();
    EXPECT_EQ(7, ideal.getFOV()) << "an unknown lens keeps the index";
    EXPECT_NE(std::string::npos, console.str().find("auto select FOV based on ceiling height and camera lens type\n"
                                                    "unknown Degree lens"));
}
