/*
 * Exercises DataCollectionStore, which keeps the latest image sets and writes them as JPEGs under
 * its base folder, and DataCollectionManager, whose checkers decide per frame what to write from
 * on/off flags in the datacollectionevent table. A HandlerRoot supplies the parameter handler, a
 * temporary root and its main database, and a FixedLocalClock fixes the time used in file names
 * and intervals. CheckerTest drives the manager the way the analyzer does: push an image set, hand
 * over frame data and process only while some checker is on, then clean up. Results are read back
 * from folder listings and from the flag rows in the database.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "camera/DataCollectionManager.h"
#include "camera/DataCollectionStore.h"
#include "params/ParamTable.h"
#include "storage/DataCollectionEventTable.h"
#include "tests/support/FixedLocalClock.h"
#include "tests/support/HandlerRoot.h"
#include "tests/support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using testsupport::queryValue;

// Every store path is this folder plus a checker folder and a file name; files() and root lookups
// prepend it.
const std::string base = DataCollectionStore::baseFolder;

cv::Mat colourImage(int value, cv::Size size = {64, 48})
{
    return cv::Mat(size, CV_8UC3, cv::Scalar(value, value, value));
}

class DataCollectionTest : public ::testing::Test {
protected:
    // The store takes the bed's handler and the clock, so bed and clock must stay declared before
    // store; the clock is set once to the fixed time that appears in every expected file name.
    DataCollectionTest() : store(bed.handler(), clock.clock()) { clock.set("2024-05-01 10:00:00"); }

    // Lists the folder's entry names, sorted so comparisons do not depend on directory order; the
    // error code is swallowed, so a missing folder yields an empty list instead of throwing.
    std::vector<std::string> files(const std::string& checker) const
    {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(bed.root.file(base + checker), ignored))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string flagRow(const std::string& flag) const
    {
        // Reads the flag's stored text straight from the database, not from the in-memory table.
        return queryValue(bed.mainDatabase(), "SELECT value FROM datacollectionevent WHERE flag = '" + flag + "';");
    }

    // The raw image is 128 x 48, twice as wide as the other three; each set has its own grey level
    // so history order can be checked.
    void push(int value = 100)
    {
        const cv::Mat raw = colourImage(value, {128, 48});
        store.pushImageSet(raw, colourImage(value + 1), colourImage(value + 2), colourImage(value + 3));
    }

    testsupport::HandlerRoot bed;
    testsupport::FixedLocalClock clock;
    DataCollectionStore store;
};

TEST_F(DataCollectionTest, StoreKeepsFiveSetsAndNamesEveryFileApart)
{
    // Before any push there is no current set: nothing is written, yet the checker's folder is
    // still created.
    EXPECT_EQ("", store.writeSnapshot("PeriodicImageSnapshot", 0)) << "nothing pushed yet";
    EXPECT_TRUE(fs::is_directory(bed.root.file(base + "PeriodicImageSnapshot")));

    for (int i = 1; i <= 6; ++i)
        push(10 * i);
    // Pushes of 10 to 60 keep the last five, 20 to 60, with 60 as current; the sixth push evicted
    // 10.
    EXPECT_EQ(5U, store.getHistory().size());
    EXPECT_EQ(60, store.getCurrent().raw.at<cv::Vec3b>(0, 0)[0]);
    EXPECT_EQ(20, store.getHistory().front().raw.at<cv::Vec3b>(0, 0)[0]);

    // Three writes within one second: three files, none replaced.
    const std::string first = store.writeSnapshot("PeriodicImageSnapshot", 0);
    // A name already used in the same second gets _2, then _3; writeSnapshot and writeImage share
    // the numbering.
    const std::string second = store.writeSnapshot("PeriodicImageSnapshot", 0);
    const std::string third = store.writeImage("PeriodicImageSnapshot", "RawImageSnapshot", colourImage(1), "");
    EXPECT_EQ(base + "PeriodicImageSnapshot/RawImageSnapshot_01-05-2024_10-00-00.jpg", first);
    EXPECT_EQ(base + "PeriodicImageSnapshot/RawImageSnapshot_01-05-2024_10-00-00_2.jpg", second);
    EXPECT_EQ(base + "PeriodicImageSnapshot/RawImageSnapshot_01-05-2024_10-00-00_3.jpg", third);
    EXPECT_EQ(3U, files("PeriodicImageSnapshot").size());
    // The written snapshot has the raw image's 48 rows.
    EXPECT_EQ(48, cv::imread(bed.root.file(first)).rows);

    EXPECT_EQ("", store.writeSnapshot("PeriodicImageSnapshot", 4)) << "no such kind";
    // A non-empty suffix replaces the timestamp: the name is prefix plus suffix, with no
    // numbering.
    EXPECT_EQ(base + "X/p_given.jpg", store.writeImage("X", "p", colourImage(5), "_given"));
}

TEST_F(DataCollectionTest, StoreRefusesEmptyImagesAndForeignFolders)
{
    // An all-empty set leaves the snapshot nothing to write: the path is empty and the folder
    // stays empty.
    store.pushImageSet(cv::Mat(), cv::Mat(), cv::Mat(), cv::Mat());
    EXPECT_EQ("", store.writeSnapshot("OpeningClosingHoursRawImageSnapshot", 0));
    EXPECT_TRUE(files("OpeningClosingHoursRawImageSnapshot").empty());
    // Empty, dot, dot-dot and names containing a slash are refused as folders with an empty path.
    for (const std::string bad : {"", "..", ".", "a/b", "../x"})
        EXPECT_EQ("", store.writeImage(bad, "p", colourImage(1), "")) << bad;

    // Clearing removes the folder's files only; a missing folder and a
    // folder name that is not a plain name change nothing.
    bed.root.writeFile(base + "keep.txt", "outside");
    bed.root.writeFile(base + "PathMapImageGenerator/old.jpg", "x");
    bed.root.writeFile(base + "PathMapImageGenerator/sub/older.jpg", "x");
    store.clearFolder("Missing");
    store.clearFolder("..");
    store.clearFolder("");
    EXPECT_TRUE(bed.root.exists(base + "keep.txt"));
    EXPECT_TRUE(bed.root.exists(base + "PathMapImageGenerator/old.jpg"));
    // Everything inside the named folder goes, nested subfolder included; the folder itself and
    // the file beside it in the base folder stay.
    store.clearFolder("PathMapImageGenerator");
    EXPECT_TRUE(files("PathMapImageGenerator").empty());
    EXPECT_TRUE(fs::is_directory(bed.root.file(base + "PathMapImageGenerator")));
    EXPECT_TRUE(bed.root.exists(base + "keep.txt"));
}

class CheckerTest : public DataCollectionTest {
protected:
    // The manager writes through the fixture's store, so its files use the same fixed clock.
    CheckerTest() : manager(&store, bed.handler()) {}

    // Sets the flag through the handler's table, which is where isOn reads it from.
    void enable(const std::string& flag) { bed.handler().getDataCollectionEventTable().update(flag, 1); }

    // One analysed frame as the analyzer drives the manager.
    void frame(int persons = 0, double period = 1.0)
    {
        push();
        DataCollectionFrameData data;
        data.personCount = persons;
        data.framePeriod = period;
        // Push and cleanUp happen on every frame; frame data and processing only while some
        // checker is on.
        if (manager.isAnyCheckerEnabled()) {
            manager.setFrameData(data);
            manager.process();
        }
        manager.cleanUp();
    }

    DataCollectionManager manager;
};

TEST_F(CheckerTest, OneShotCheckersWriteOnceAndSwitchThemselvesOff)
{
    struct Case {
        std::string checker;
        int framesToWrite;
        std::vector<std::string> written;
    };
    // The flicker checker writes on its third frame and the others on their first; the depth
    // checker writes two files per event.
    const std::vector<Case> cases = {
        {"OpeningClosingHoursRawImageSnapshot", 1, {"RawImageSnapshot_01-05-2024_10-00-00.jpg"}},
        {"DepthMapDetectionImageSnapshot", 1,
         {"DepthMapImageSnapshot_01-05-2024_10-00-00.jpg", "RectifiedImageSnapshot_01-05-2024_10-00-00.jpg"}},
        {"FlickeringDetectionRawImageSnapshot", 3, {"FlickeringRawImageSnapshot_01-05-2024_10-00-00.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checker);
        enable(c.checker);
        // Frames before the writing one leave the folder empty and the flag on.
        for (int i = 1; i < c.framesToWrite; ++i) {
            frame();
            EXPECT_TRUE(files(c.checker).empty());
            EXPECT_EQ("1", flagRow(c.checker));
        }
        frame();
        EXPECT_EQ(c.written, files(c.checker));
        EXPECT_EQ("0", flagRow(c.checker));
        EXPECT_FALSE(DataCollectionEventTable::isOn(c.checker));
        EXPECT_FALSE(manager.getChecker(c.checker)->isActive()) << "reset on the frame it switched off";
        // A further frame writes nothing, so the switch-off holds.
        frame();
        EXPECT_EQ(c.written.size(), files(c.checker).size());
    }
    // The flicker image holds the left halves of two frames side by side.
    const cv::Mat flicker = cv::imread(
        bed.root.file(base + "FlickeringDetectionRawImageSnapshot/FlickeringRawImageSnapshot_01-05-2024_10-00-00.jpg"));
    // Two 64-pixel left halves of the 128-wide raw images make 128 x 48.
    EXPECT_EQ(cv::Size(128, 48), flicker.size());
}

TEST_F(CheckerTest, CrowdedSceneWaitsForAMinuteOfThreeOrMorePeople)
{
    const std::string name = "CrowdedSceneRectifiedImageSnapshot";
    enable(name);
    // 200 one-second frames with two people add 200 s of time but never count as a crowd.
    for (int i = 0; i < 200; ++i)
        frame(2, 1.0);
    EXPECT_TRUE(files(name).empty()) << "two people are no crowd";
    // 200 s have accumulated: the first crowded frame writes at once, the
    // next one needs another 60 s.
    frame(3, 1.0);
    EXPECT_EQ(1U, files(name).size());
    // Time counts through frame periods: 59 crowded seconds after the last write do not write
    // again, the 60th does.
    clock.set("2024-05-01 10:01:00");
    for (int i = 0; i < 59; ++i)
        frame(3, 1.0);
    EXPECT_EQ(1U, files(name).size());
    frame(3, 1.0);
    EXPECT_EQ(2U, files(name).size());
    EXPECT_EQ("1", flagRow(name)) << "stays on";
}

TEST_F(CheckerTest, PeriodicSnapshotsFollowTheIntervalAndSurviveASwitchOff)
{
    const std::string name = "PeriodicImageSnapshot";
    enable(name);  // default interval 300 s
    frame();
    EXPECT_TRUE(files(name).empty()) << "the first pair comes one interval after the first run";
    // One second before the 300 s interval ends nothing is written; exactly at 300 s the raw and
    // rectified pair appears.
    clock.set("2024-05-01 10:04:59");
    frame();
    EXPECT_TRUE(files(name).empty());
    clock.set("2024-05-01 10:05:00");
    frame();
    EXPECT_EQ((std::vector<std::string>{"RawImageSnapshot_01-05-2024_10-05-00.jpg",
                                        "RectifiedImageSnapshot_01-05-2024_10-05-00.jpg"}),
              files(name));

    // Switching off in the table takes effect on the next frame, which makes the checker inactive;
    // its last write time is kept.
    bed.handler().getDataCollectionEventTable().update(name, 0);
    frame();
    EXPECT_FALSE(manager.getChecker(name)->isActive());
    clock.set("2024-05-01 11:00:00");
    enable(name);
    frame();
    EXPECT_EQ(4U, files(name).size()) << "the kept time makes the first run after a long pause write";
}

TEST_F(CheckerTest, LiveViewChangedWritesNothingButIsActiveUntilSwitchedOff)
{
    const std::string name = "LiveviewChangedRawImagePairSnapshot";
    enable(name);
    frame();
    frame();
    EXPECT_TRUE(files(name).empty());
    EXPECT_TRUE(manager.getChecker(name)->isActive());
    EXPECT_EQ("1", flagRow(name));
    bed.handler().getDataCollectionEventTable().update(name, 0);
    frame();
    EXPECT_FALSE(manager.getChecker(name)->isActive());
}

TEST_F(CheckerTest, SwitchTableIsReadEveryFiveMinutes)
{
    const std::string name = "LiveviewChangedRawImagePairSnapshot";
    // The value is changed directly in SQL, so only refreshTable brings it into memory.
    testsupport::execSql(bed.mainDatabase(), "UPDATE datacollectionevent SET value = '1' WHERE flag = '" + name + "';");
    manager.refreshTable();
    EXPECT_TRUE(DataCollectionEventTable::isOn(name));
    testsupport::execSql(bed.mainDatabase(), "UPDATE datacollectionevent SET value = '0' WHERE flag = '" + name + "';");
    // Exactly 300 s after the first read is not yet due; one second more is, so the table is
    // re-read only after more than five minutes.
    clock.set("2024-05-01 10:05:00");
    manager.refreshTable();
    EXPECT_TRUE(DataCollectionEventTable::isOn(name)) << "not yet";
    clock.set("2024-05-01 10:05:01");
    manager.refreshTable();
    EXPECT_FALSE(DataCollectionEventTable::isOn(name));
}

TEST_F(CheckerTest, FailedSwitchOffIsNotUndoneByTheNextRead)
{
    const std::string name = "OpeningClosingHoursRawImageSnapshot";
    enable(name);
    // The table goes away: the checker's own switch-off cannot be stored.
    testsupport::execSql(bed.mainDatabase(), "ALTER TABLE datacollectionevent RENAME TO hidden;");
    frame();
    EXPECT_EQ(1U, files(name).size());
    EXPECT_FALSE(DataCollectionEventTable::isOn(name));
    // Back, still saying "1": the read keeps the checker off and stores the "0".
    testsupport::execSql(bed.mainDatabase(), "ALTER TABLE hidden RENAME TO datacollectionevent;");
    clock.set("2024-05-01 10:10:00");
    // Ten minutes on the read is due; it finds the stale 1, keeps the in-memory 0 and writes that
    // back.
    manager.refreshTable();
    EXPECT_FALSE(DataCollectionEventTable::isOn(name));
    EXPECT_EQ("0", flagRow(name));
    frame();
    EXPECT_EQ(1U, files(name).size());
}

}
