/*
 * Tests PersonMapGenerate and HourlyPathMaps. PersonMapGenerate scales points by 4 onto a 640 x
 * 480 canvas and draws five maps: path, start-end, height, noise and broken path. HourlyPathMaps
 * reads the person table from SQLite, runs a broken-path script under a time limit, writes the
 * hour's five JPEGs, and deletes the rows only after a successful run. The fixture sends Debug
 * output to a stream and creates the table in a temporary root. It builds HourlyPathMaps with a
 * fixed clock and autoStart off, so each test starts every run itself and sees the images and
 * error callbacks it produced.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "legacy/HourlyPathMaps.h"
#include "legacy/PersonMapGenerate.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"

using legacy::HourlyPathMaps;
using legacy::PersonMapGenerate;

namespace {

const cv::Size canvasSize(640, 480);  // the 160 x 120 working image at 4 canvas pixels per pixel

cv::Mat black()
{
    return cv::Mat::zeros(canvasSize, CV_8UC3);
}

cv::Vec3b at(const cv::Mat& image, int x, int y)
{
    return image.at<cv::Vec3b>(y, x);
}

bool blank(const cv::Mat& image)
{
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    return cv::countNonZero(grey) == 0;
}

}

TEST(PersonMapGenerateTest, OnePointPathsDrawNothingAndTwoPointsDrawACircleAndALine)
{
    // 19200 is 160 x 120 working pixels, which matches the scale of 4 read back below.
    PersonMapGenerate generator(19200);
    PersonMapGenerate::Lists lists;
    // Each list has a single one-point entry, which must leave all five maps blank.
    lists.paths = {{{20, 20, 1.5F}}};
    lists.noise = {{{30, 30, 1.5F}}};
    lists.brokenPaths = {{4, {{40, 40, 1.5F}}}};
    generator.generateMap(black(), lists);
    EXPECT_EQ(2, generator.getState());
    EXPECT_FLOAT_EQ(4.0F, generator.getScale());
    for (const cv::Mat& image : {generator.getPathMap(), generator.getStartEndMap(), generator.getHeightMap(),
                                 generator.getNoiseMap(), generator.getBrokenPathMap()})
        EXPECT_TRUE(blank(image));

    // In canvas pixels, the points (10, 10) and (30, 10) become (40, 40) and (120, 40).
    lists.paths = {{{10, 10, 1.5F}, {30, 10, 1.5F}}};
    lists.noise = {};
    lists.brokenPaths = {};
    generator.generateMap(black(), lists);
    const cv::Mat path = generator.getPathMap();
    // The probe at x 42 lies 2 canvas pixels right of the first point's centre, on its circle.
    EXPECT_NE(cv::Vec3b(), at(path, 40 + 2, 40)) << "the circle at the first point";
    EXPECT_NE(cv::Vec3b(), at(path, 80, 40)) << "the line half way";
    // The probe at x 126 lies 6 pixels right of the last point, where a circle would show if one
    // were drawn.
    EXPECT_EQ(cv::Vec3b(), at(path, 120 + 6, 40)) << "no circle at the last point";
    EXPECT_EQ(cv::Vec3b(), at(path, 80, 60)) << "nothing beside the line";
    EXPECT_TRUE(blank(generator.getNoiseMap()));
}

TEST(PersonMapGenerateTest, StartEndHasARingAtTheStartAndADotAtTheEnd)
{
    PersonMapGenerate generator(19200);
    PersonMapGenerate::Lists lists;
    // On the canvas these points become (80, 80), (160, 80) and (240, 80), the coordinates probed
    // below.
    lists.paths = {{{20, 20, 1.5F}, {40, 20, 1.5F}, {60, 20, 1.5F}}};
    generator.generateMap(black(), lists);
    const cv::Mat startEnd = generator.getStartEndMap();
    EXPECT_EQ(cv::Vec3b(), at(startEnd, 80, 80)) << "the ring's centre stays open";
    EXPECT_NE(cv::Vec3b(), at(startEnd, 80 + 5, 80)) << "the ring";
    EXPECT_NE(cv::Vec3b(), at(startEnd, 240, 80)) << "the dot's centre";
    EXPECT_EQ(cv::Vec3b(), at(startEnd, 160, 80)) << "nothing at the middle point";
}

// Heights are averaged over the points in a cell, and the average picks a colour band: nothing at
// or below 1 m or above 2 m, and white, green or red in between. The pixels are probed at four
// times the working coordinates.
TEST(PersonMapGenerateTest, HeightBandsColourTheAverageOfASpot)
{
    PersonMapGenerate generator(19200);
    PersonMapGenerate::Lists lists;
    // Only points before a path's last one are measured.
    const cv::Point3f last{100, 100, 1.6F};
    lists.paths = {
        {{10, 10, 1.25F}, last}, {{10, 10, 1.75F}, last},  // 1.5 m on average: green
        {{30, 20, 2.1F}, last},                            // above 2 m: nothing
        {{50, 20, 1.1F}, last},                            // white
        {{70, 20, 1.95F}, last},                           // red
        {{90, 20, 0.9F}, last},                            // at or below 1 m: nothing
        {{500, 20, 1.5F}, {-3, 900, 1.5F}, last},          // outside the image: no cell
    };
    generator.generateMap(black(), lists);
    const cv::Mat heights = generator.getHeightMap();
    // Vec3b is in blue, green, red order, so this is pure green, from the average of 1.25 and
    // 1.75.
    EXPECT_EQ(cv::Vec3b(0, 255, 0), at(heights, 40, 40));
    EXPECT_EQ(cv::Vec3b(), at(heights, 120, 80));
    EXPECT_EQ(cv::Vec3b(255, 255, 255), at(heights, 200, 80));
    EXPECT_EQ(cv::Vec3b(0, 0, 255), at(heights, 280, 80));
    EXPECT_EQ(cv::Vec3b(), at(heights, 360, 80));
    EXPECT_EQ(cv::Vec3b(), at(heights, 400, 400)) << "the last points are not measured";
}

namespace {

// SetUp creates a person table keyed on (id, frame) in the temporary root, and TearDown restores
// Debug's output after each test.
class HourlyPathMapsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Debug::getInstance().setOutputForTesting(&console, true);
        database = root.path() + "/person.db";
        testsupport::execSql(database, "CREATE TABLE person (id INTEGER, frame INTEGER, height FLOAT, x INTEGER, "
                                       "y INTEGER, totalFrameCount INTEGER, NewID INTEGER, PRIMARY KEY(id, frame));");
    }
    void TearDown() override { Debug::getInstance().setOutputForTesting(nullptr, false); }

    // The sources give an empty background image, a 160 x 120 size and the fixture's database.
    // Errors go to the errors vector. The clock is frozen at now, so each test chooses the hour
    // being processed.
    std::unique_ptr<HourlyPathMaps> maps(std::time_t now, std::chrono::milliseconds scriptTimeLimit = std::chrono::minutes(10))
    {
        HourlyPathMaps::Sources sources{[] { return cv::Mat(); }, [] { return cv::Size(160, 120); },
                                        [] { return 19200; }, [] { return 5; }, database,
                                        [this](const std::string& text) { errors.push_back(text); }};
        HourlyPathMaps::Settings settings;
        settings.clock = LocalClock([now] { return now; }, 0);
        settings.autoStart = false;
        settings.scriptTimeLimit = scriptTimeLimit;
        return std::make_unique<HourlyPathMaps>(std::move(sources), std::move(settings));
    }
    // Three rows for id 1 over frames 1, 2 and 9 of a 9-frame track, enough to draw a path.
    void addPersonRows()
    {
        testsupport::execSql(database, "INSERT INTO person (id, frame, height, x, y, totalFrameCount) VALUES "
                                       "(1, 1, 1.5, 10, 10, 9), (1, 2, 1.5, 20, 10, 9), (1, 9, 1.5, 30, 10, 9);");
    }

    std::ostringstream console;
    // Messages passed to the error callback, in order; tests count them to tell reported failures
    // from silent ones.
    std::vector<std::string> errors;
    testsupport::TempRoot root;
    std::string database;
};

constexpr std::time_t day = 1714521600;  // 2024-05-01 00:00:00 UTC

}

TEST_F(HourlyPathMapsTest, PreviousHourAndNextFullHour)
{
    struct Case {
        int hour, minute, second;
        const char* previous;
        unsigned long long toNextHour;
    };
    for (const Case& c : {Case{14, 20, 0, "pathMap13.jpg", 2400000}, Case{10, 20, 30, "pathMap9.jpg", 2370000},
                          Case{0, 5, 0, "pathMap23.jpg", 3300000}, Case{23, 59, 59, "pathMap22.jpg", 1000}}) {
        // Times are built from the UTC day and read back with gmtime_r, and the clock offset is 0,
        // so the hour is the UTC hour. For example, 14:20:00 leaves 40 minutes, 2400000 ms, to the
        // next hour, and hour 0 wraps back to 23.
        const std::time_t now = day + c.hour * 3600 + c.minute * 60 + c.second;
        auto hourly = maps(now);
        std::tm local{};
        gmtime_r(&now, &local);
        EXPECT_EQ(root.file("/var/www/images/verification/") + c.previous, hourly->previousHourPathMap(local));
        EXPECT_EQ(c.toNextHour, HourlyPathMaps::msToNextHour(local));
    }
}

TEST_F(HourlyPathMapsTest, CatchUpWhenThePreviousMapIsMissingOrOld)
{
    // This test uses the real time, because the check compares the file's modification time with
    // the filesystem clock.
    const std::time_t now = std::time(nullptr);
    auto hourly = maps(now);
    std::tm local{};
    gmtime_r(&now, &local);
    const std::string previous = hourly->previousHourPathMap(local);
    EXPECT_TRUE(hourly->catchUpDue()) << "no map yet";
    std::filesystem::create_directories(std::filesystem::path(previous).parent_path());
    cv::imwrite(previous, black());
    EXPECT_FALSE(hourly->catchUpDue()) << "written a moment ago";
    // Backdating the file by two hours, with no rewrite, is enough to make a catch-up due again.
    std::filesystem::last_write_time(previous, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    EXPECT_TRUE(hourly->catchUpDue()) << "two hours old";
}

TEST_F(HourlyPathMapsTest, ARunWritesTheFiveMapsOfTheHourAndEmptiesThePersonTable)
{
    // Id 1 runs through frame 9, its totalFrameCount, and becomes a path. Id 2 stops at frame 2
    // and counts as noise. Id 3 carries NewID 7, which sends it to the broken-path map.
    testsupport::execSql(database,
                         "INSERT INTO person (id, frame, height, x, y, totalFrameCount) VALUES "
                         "(1, 1, 1.5, 10, 10, 9), (1, 2, 1.5, 20, 10, 9), (1, 9, 1.5, 30, 10, 9),"
                         "(2, 1, 1.4, 50, 50, 2), (2, 2, 1.4, 52, 50, 2);"
                         "INSERT INTO person VALUES (3, 1, 1.6, 60, 60, 8, 7), (3, 8, 1.6, 70, 60, 8, 7);");
    auto hourly = maps(day + 15 * 3600 + 10);
    ASSERT_TRUE(hourly->generateMapAndClearDb());
    // With no script on disk, the run logs that it skipped the script and still succeeds, without
    // calling the error callback.
    EXPECT_NE(std::string::npos, console.str().find("BrokenPathIdentifier.py is missing; skipped"));
    EXPECT_EQ("0", testsupport::queryValue(database, "SELECT COUNT(*) FROM person;"));
    for (const char* name : {"pathMap", "startEnd", "height", "noise", "brokenPath"}) {
        // The files carry the clock's hour, 15, in their names.
        const cv::Mat image = cv::imread(root.file(std::string("/var/www/images/verification/") + name + "15.jpg"));
        ASSERT_FALSE(image.empty()) << name;
        EXPECT_EQ(canvasSize, image.size()) << name;
    }
    const PersonMapGenerate& generator = hourly->getGenerator();
    EXPECT_FALSE(blank(generator.getPathMap())) << "id 1 reaches frame 9: a path";
    EXPECT_FALSE(blank(generator.getNoiseMap())) << "id 2 ends at frame 2: noise";
    EXPECT_FALSE(blank(generator.getBrokenPathMap())) << "id 3 carries a new id";
    EXPECT_NE(cv::Vec3b(), at(generator.getPathMap(), 40 + 2, 40));
    // Canvas point (240, 240) is id 3's first point, (60, 60) at scale 4.
    EXPECT_EQ(cv::Vec3b(), at(generator.getPathMap(), 240, 240)) << "the broken path is not a path";

    // The next hour sees only what came since.
    ASSERT_TRUE(hourly->generateMapAndClearDb());
    EXPECT_TRUE(blank(hourly->getGenerator().getPathMap()));
}

// Renaming column x makes the read fail, so the run returns false, draws nothing and deletes no
// row.
TEST_F(HourlyPathMapsTest, AnUnreadablePersonTableFailsTheRunAndKeepsTheRows)
{
    testsupport::execSql(database, "INSERT INTO person (id, frame, height, x, y, totalFrameCount) VALUES "
                                   "(1, 1, 1.5, 10, 10, 9);"
                                   "ALTER TABLE person RENAME COLUMN x TO left_x;");
    auto hourly = maps(day + 3600);
    EXPECT_FALSE(hourly->generateMapAndClearDb());
    EXPECT_EQ("1", testsupport::queryValue(database, "SELECT COUNT(*) FROM person;"));
    EXPECT_FALSE(std::filesystem::exists(root.file("/var/www/images/verification/pathMap1.jpg")));
}

// A run whose images cannot be written keeps the hour's paths for the next
// run and says so at error level.
TEST_F(HourlyPathMapsTest, ImagesThatCannotBeWrittenKeepThePersonRows)
{
    addPersonRows();
    // A file where the image folder should be.
    const std::string folder = root.file("/var/www/images/verification");
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
    // A regular file where the image folder should be makes every image write fail.
    root.writeFile("/var/www/images/verification", "not a folder");
    auto hourly = maps(day + 4 * 3600);
    EXPECT_FALSE(hourly->generateMapAndClearDb());
    EXPECT_EQ("3", testsupport::queryValue(database, "SELECT COUNT(*) FROM person;"));
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("the person rows are kept")) << errors[0];

    // Once the folder can be written, the next run draws them and deletes them.
    std::filesystem::remove(folder);
    EXPECT_TRUE(hourly->generateMapAndClearDb());
    EXPECT_EQ("0", testsupport::queryValue(database, "SELECT COUNT(*) FROM person;"));
    EXPECT_FALSE(blank(hourly->getGenerator().getPathMap()));
    // The successful retry adds no further error.
    EXPECT_EQ(1u, errors.size());
}

// A broken-path script that hangs is killed at its limit, reported, and the
// hour's maps are made all the same.
TEST_F(HourlyPathMapsTest, AHungScriptIsKilledAtItsLimit)
{
    addPersonRows();
    // A script that sleeps for 60 seconds is written at the path the run executes, so only the 300
    // ms limit can end it.
    root.writeFile("/mnt/mmcblk0p4/Kestrine/BrokenPathIdentifier/BrokenPathIdentifier.py",
                   "import time\ntime.sleep(60)\n");
    auto hourly = maps(day + 5 * 3600, std::chrono::milliseconds(300));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(hourly->generateMapAndClearDb());
    // Finishing well under 30 seconds shows the script was stopped rather than left to finish its
    // sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "the script ran to its end";
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("BrokenPathIdentifier.py was killed after running longer than 300 ms"))
        << errors[0];
    EXPECT_TRUE(std::filesystem::exists(root.file("/var/www/images/verification/pathMap5.jpg")));
    // Even after the script is killed, the rows are drawn and deleted as in a normal run.
    EXPECT_EQ("0", testsupport::queryValue(database, "SELECT COUNT(*) FROM person;"));
}
