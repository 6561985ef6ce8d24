/*
 * Exercises the demo device helpers against a temporary root. A tiny three-frame scene is rendered
 * into a recordings folder that sits beside the root, and it is then either reused or rendered
 * again depending on its settings and files. prepareRoot copies the recording's calibration and
 * fov files into the project folder. It also writes the counting line and any extra parameters
 * into the main database and empties earlier counting rows and events. counted then totals what
 * the databases hold. Every test builds its settings with tiny, and TearDown deletes the
 * recordings folder because it lies outside the root.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/DemoDevice.h"
#include "tests/support/TempRoot.h"

using testsupport::execSql;
using testsupport::queryRows;
using testsupport::queryValue;

namespace {

namespace fs = std::filesystem;

// Device-absolute paths. The tests never open them directly; they reach them only through
// root.file and root.readFile.
const std::string mainDatabase = "/home/pi/Kestrine/kestrine";
const std::string countingDatabase = "/home/pi/Kestrine/counting.db";
const std::string eventDatabase = "/home/pi/Kestrine/eventRaw.db";
const std::string project = "/home/pi/projects/Ombrevale/";

// Renderings of a few tiny frames, kept outside the device root.
class DemoDeviceTest : public ::testing::Test {
protected:
    // Only the folder, a 64 x 24 frame and three frames are set, so rendering stays fast. Each
    // test then changes one field from this baseline.
    stereoSim::SceneRecordingWriter::Settings tiny(const std::string& folder) const
    {
        stereoSim::SceneRecordingWriter::Settings settings;
        settings.outputFolder = recordings + "/" + folder;
        settings.render.frameSize = {64, 24};
        settings.frameCount = 3;
        return settings;
    }

    std::string fileText(const std::string& path) const
    {
        std::ifstream in(path, std::ios::binary);
        // Read in binary so the byte-for-byte comparison with root.readFile is not disturbed by
        // any text-mode translation.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testsupport::TempRoot root;
    // Declared after root on purpose: members initialise in declaration order, so root.path() is
    // ready before this line uses it.
    const std::string recordings = root.path() + "-recordings";

    void TearDown() override { fs::remove_all(recordings); }
};

}

TEST_F(DemoDeviceTest, ARenderingIsReusedOnlyWhileItsSettingsStayAndItIsComplete)
{
    const auto settings = tiny("scene");
    const auto first = demoDevice::renderOrReuse(settings);
    EXPECT_TRUE(first.rendered);
    EXPECT_EQ(3, first.frameCount);
    EXPECT_EQ(settings.outputFolder + "/frames.avi", first.video);
    // The writer's default settings put "0" in the fov file, yet this file starts with "10". So
    // renderOrReuse sets the field-of-view index itself.
    EXPECT_EQ("10", fileText(settings.outputFolder + "/fov.txt").substr(0, 2)) << "the ground truth's field of view";
    // The timestamp is kept so the second call can be shown not to touch the video at all.
    const auto written = fs::last_write_time(first.video);

    // Identical settings on a complete folder must come back as a reuse that reports the same
    // video and line.
    const auto again = demoDevice::renderOrReuse(settings);
    EXPECT_FALSE(again.rendered);
    EXPECT_EQ(first.video, again.video);
    EXPECT_EQ(first.line, again.line);
    EXPECT_EQ(written, fs::last_write_time(first.video));

    struct Case {
        const char* change;
        std::function<void(stereoSim::SceneRecordingWriter::Settings&)> apply;
    };
    // Each change alone must force a render, and the call right after it must reuse. This shows
    // that the stamp records the new settings rather than the first ones.
    const Case changes[] = {
        {"frames", [](auto& s) { s.frameCount = 4; }},
        {"seed", [](auto& s) { s.seed = 2; }},
        {"line", [](auto& s) { s.truth.line = {{0, 50}, {159, 50}}; }},
        {"scene", [](auto& s) { s.scene = "empty"; }},
    };
    for (const auto& c : changes) {
        // Each case copies the untouched baseline, so changes never pile up across cases.
        auto changed = settings;
        c.apply(changed);
        EXPECT_TRUE(demoDevice::renderOrReuse(changed).rendered) << c.change;
        EXPECT_FALSE(demoDevice::renderOrReuse(changed).rendered) << c.change;
    }

    // A rendering that lost a file, or whose stamp cannot be read, is made again.
    fs::remove(settings.outputFolder + "/" + stereoSim::SceneRecordingWriter::calibrationFileName);
    // The stamp still matches here, but a missing calibration file alone is enough to force a
    // render.
    EXPECT_TRUE(demoDevice::renderOrReuse(settings).rendered);
    // A stamp that is not valid JSON is treated like a missing one rather than raising an error.
    std::ofstream(settings.outputFolder + "/" + demoDevice::stampFileName) << "{ broken";
    EXPECT_TRUE(demoDevice::renderOrReuse(settings).rendered);
    // load, unlike renderOrReuse, does not render on demand: an empty folder gives runtime_error.
    EXPECT_THROW(demoDevice::load(recordings + "/nothing"), std::runtime_error);
}

TEST_F(DemoDeviceTest, SettingsTheCameraCannotPlayAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(stereoSim::SceneRecordingWriter::Settings&)> apply;
    };
    // These settings are refused: no output folder, no video to play, a line whose point 60.5 is
    // not on the integer grid, and a line of a single point.
    const Case cases[] = {
        {"no folder", [](auto& s) { s.outputFolder.clear(); }},
        {"no video", [](auto& s) { s.video = "none"; }},
        {"line off the grid points", [](auto& s) { s.truth.line = {{0, 60.5}, {159, 60}}; }},
        {"one point", [](auto& s) { s.truth.line = {{0, 60}}; }},
    };
    for (const auto& c : cases) {
        auto settings = tiny("refused");
        c.apply(settings);
        EXPECT_THROW(demoDevice::renderOrReuse(settings), std::invalid_argument) << c.what;
    }
    // Refusal happens before anything is written, so not even the output folder exists afterwards.
    EXPECT_FALSE(fs::exists(recordings + "/refused"));
}

TEST_F(DemoDeviceTest, PreparingTheRootWritesTheLineAndLeavesNoEarlierResults)
{
    auto settings = tiny("line");
    // A three-point line. The expected InLine lists the points in order, and OutLine lists the
    // same points reversed.
    settings.truth.line = {{0, 60}, {80, 50}, {159, 60}};
    const auto recording = demoDevice::renderOrReuse(settings);

    // A root that ran before: rows of the same names and results of its own.
    ASSERT_TRUE(demoDevice::prepareRoot(recording).ok());
    // Stale rows with the same names as the ones prepareRoot writes. After the second call, InLine
    // is replaced and Enable becomes 1, while CeilingHeight, which prepareRoot does not write,
    // survives.
    execSql(root.file(mainDatabase), "INSERT INTO param VALUES ('InLine', '1,1|2,2'), ('Enable', '0'),"
                                     " ('CeilingHeight', '3.5');");
    execSql(root.file(countingDatabase), "INSERT INTO counting VALUES (1, 2, 0, ''), (2, 0, 1, '');");
    execSql(root.file(eventDatabase), "CREATE TABLE EventRaw (ID INTEGER PRIMARY KEY AUTOINCREMENT, RegionID INTEGER,"
                                      " MetricID INTEGER, PeopleTypeID INTEGER, PeopleID INTEGER,"
                                      " EventStartTimeStamp INTEGER, EventEndTimeStamp INTEGER,"
                                      " CombineObjectTypeID INTEGER);"
                                      "INSERT INTO EventRaw (RegionID, MetricID, PeopleTypeID) VALUES (1, 1, 1);");

    // The single quote in "it's ok" must reach the table intact, so values cannot be pasted raw
    // into SQL.
    const auto prepared = demoDevice::prepareRoot(recording, {{"ShoulderWidth3D", "0.4"}, {"Note", "it's ok"}});
    ASSERT_TRUE(prepared.ok()) << prepared.errors.front();
    // Ordering by name makes the comparison independent of insertion order.
    const auto params = queryRows(root.file(mainDatabase), "SELECT param, value FROM param ORDER BY param;");
    const std::vector<std::vector<std::string>> expected{
        {"CeilingHeight", "3.5"},         {"Enable", "1"},       {"InLine", "0,60|80,50|159,60"},
        {"Note", "it's ok"},              {"OutLine", "159,60|80,50|0,60"}, {"ShoulderWidth3D", "0.4"}};
    EXPECT_EQ(expected, params);
    EXPECT_EQ("0", queryValue(root.file(countingDatabase), "SELECT COUNT(*) FROM counting;"));
    EXPECT_EQ("0", queryValue(root.file(eventDatabase), "SELECT COUNT(*) FROM EventRaw;"));
    // The project folder must hold exact copies of the recording's calibration and fov files.
    for (const char* file : {stereoSim::SceneRecordingWriter::calibrationFileName,
                             stereoSim::SceneRecordingWriter::fovFileName})
        EXPECT_EQ(fileText(recording.folder + "/" + file), root.readFile(project + file)) << file;

    // What the program counted: the counting sums and the events of counted people apart.
    auto counted = demoDevice::counted();
    EXPECT_EQ(0, counted.in + counted.out + counted.countingRows + counted.entryEvents + counted.exitEvents);
    // Taking the second and third columns as in and out, these two rows give in = 1 + 2 = 3, out =
    // 0 + 1 = 1, and two counting rows.
    execSql(root.file(countingDatabase), "INSERT INTO counting VALUES (1, 1, 0, ''), (2, 2, 1, '');");
    // Reading the asserts: MetricID 1 with PeopleTypeID 1 is an entry (two rows) and MetricID 2
    // with PeopleTypeID 1 is an exit (one row). The other three rows, with type 2, type 0 or
    // metric 3, count as other events.
    execSql(root.file(eventDatabase), "INSERT INTO EventRaw (RegionID, MetricID, PeopleTypeID) VALUES"
                                      " (1, 1, 1), (1, 1, 1), (1, 2, 1), (1, 1, 2), (1, 2, 0), (1, 3, 1);");
    counted = demoDevice::counted();
    EXPECT_EQ(3, counted.in);
    EXPECT_EQ(1, counted.out);
    EXPECT_EQ(2, counted.countingRows);
    EXPECT_EQ(2, counted.entryEvents);
    EXPECT_EQ(1, counted.exitEvents);
    EXPECT_EQ(3, counted.otherEvents);
}
