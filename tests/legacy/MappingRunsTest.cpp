/*
 * Tests MappingRuns and RecordScheduleLog. During a run, MappingRuns sends tracker paths into a
 * run database. At each full hour and at the run's end it copies that database into the run's
 * sub-folder, and it empties the database after each successful copy. The fixture builds
 * MappingRuns on the HandlerRoot's person table with a clock the test controls, a fixed run name
 * and an optional copy function, so tests can steer hour boundaries, failed copies and early ends.
 * The last test checks the log rows and the person-history switch that RecordScheduleLog sets for
 * scheduled recordings.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "legacy/MappingRuns.h"
#include "legacy/RecordScheduleLog.h"
#include "params/ParamTable.h"
#include "storage/PersonTable.h"
#include "tests/support/HandlerRoot.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;
using legacy::MappingRuns;

namespace {

constexpr std::time_t day = 1714521600;  // 2024-05-01 00:00:00 UTC

// Returns the folder's entry paths sorted, so the tests always take copies[0] and copies[1] in the
// same order.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> files;
    // With the error_code overload, a folder that does not exist yet gives an empty list instead
    // of throwing, so waitUntil can poll it before anything is there.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Returns the count as the text queryValue gives, so tests compare it with strings such as "3".
std::string rowCount(const std::string& database)
{
    return testsupport::queryValue(database, "SELECT COUNT(*) FROM person;");
}

// Inserts count rows with consecutive ids from firstId and the same other columns; addRows(db, 10,
// 2) adds ids 10 and 11.
void addRows(const std::string& database, int firstId, int count)
{
    for (int i = 0; i < count; ++i)
        testsupport::execSql(database, "INSERT INTO person (id, frame, height, x, y, totalFrameCount) VALUES (" +
                                           std::to_string(firstId + i) + ", 1, 1.6, 10, 10, 9);");
}

// Mapping runs on a device root; the wall clock starts at a set local time
// (UTC) and runs on with the real one, from construction or, for a held
// clock, from when the test lets it go (a slow machine may spend seconds
// before the run reads it).
class MappingRunsTest : public ::testing::Test {
protected:
    // Shared by the fixture and the clock lambda. While began is empty the clock stands still at
    // its start; letClockGo stamps began. The mutex is needed because the run's thread reads began
    // while the test thread sets it.
    struct HeldClock {
        std::mutex lock;
        std::optional<std::chrono::steady_clock::time_point> began;
    };

    // Every new run is named "run1", so tests can find its database and sub-folder in advance.
    // Unless held, the clock is released here. The clock gives start plus whole elapsed seconds:
    // 1.7 s after release it reads start + 1, as duration_cast truncates.
    std::unique_ptr<MappingRuns> runs(std::time_t start, std::function<bool(const std::string&, const std::string&)> copy = {},
                                      bool held = false)
    {
        MappingRuns::Settings settings;
        if (!held)
            letClockGo();
        settings.clock = LocalClock(
            [start, clock = heldClock] {
                std::lock_guard<std::mutex> guard(clock->lock);
                if (!clock->began)
                    return start;
                return start + static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                            std::chrono::steady_clock::now() - *clock->began)
                                                            .count());
            },
            0);
        settings.newName = [] { return std::string("run1"); };
        settings.copy = std::move(copy);
        return std::make_unique<MappingRuns>(persons(), std::move(settings));
    }
    sqlDatabase::PersonTable& persons() { return handlerRoot.handler().getPersonTable(); }
    void letClockGo()
    {
        std::lock_guard<std::mutex> guard(heldClock->lock);
        heldClock->began = std::chrono::steady_clock::now();
    }

    std::shared_ptr<HeldClock> heldClock = std::make_shared<HeldClock>();
    testsupport::HandlerRoot handlerRoot;
};

}

TEST_F(MappingRunsTest, ARunCopiesItsPathsEveryFullHourAndAtItsEnd)
{
    // One second before 11:00: the first hourly copy is due in a second.
    auto mapping = runs(day + 10 * 3600 + 59 * 60 + 59, {}, true);
    const std::string database = mapping->runDatabase("run1");
    // recordPaths blocks until the run ends, so it runs on its own thread while the test adds rows
    // and watches the folder.
    std::thread run([&] { EXPECT_TRUE(mapping->recordPaths(4)); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return mapping->isRunning(); }));
    // The clock is still held at one second before the hour, so the delay reads exactly 1000.
    // After letClockGo a later time could be seen.
    EXPECT_EQ(1000U, mapping->getFirstCopyDelay());
    letClockGo();
    EXPECT_TRUE(persons().isMappingHistoryOn()) << "the trackers' paths go to the run database meanwhile";
    // These three rows go into the hourly copy. That copy empties the database, so the two rows
    // added later can only appear in the copy made at the run's end.
    addRows(database, 1, 3);
    // Waiting for the first copy before adding more rows keeps the two batches apart; 10 s leaves
    // room for a slow machine.
    ASSERT_TRUE(testsupport::waitUntil([&] { return filesIn(mapping->subFolder("run1")).size() == 1; }, 10s));
    addRows(database, 10, 2);
    run.join();

    EXPECT_FALSE(persons().isMappingHistoryOn());
    EXPECT_EQ("", sqlDatabase::ParamTable::getRecording().getMappingFilename()) << "the run's name is cleared";
    const auto copies = filesIn(mapping->subFolder("run1"));
    ASSERT_EQ(2U, copies.size());
    EXPECT_EQ("3", rowCount(copies[0])) << "the hour's paths";
    EXPECT_EQ("2", rowCount(copies[1])) << "the paths since";
    // After the closing copy the run database holds no rows.
    EXPECT_EQ("0", rowCount(database));
    for (const auto& copy : copies)
        EXPECT_EQ(std::string::npos, copy.find("-snapshot"));
}

TEST_F(MappingRunsTest, AFailedCopyKeepsTheRowsForTheNextOne)
{
    int attempts = 0;
    // The first call fails without touching the disk, because ++attempts > 1 is false and && skips
    // copy_file. Later calls really copy.
    auto mapping = runs(day + 3600, [&](const std::string& source, const std::string& target) {
        return ++attempts > 1 && std::filesystem::copy_file(source, target);
    });
    const std::string database = mapping->runDatabase("run1");
    // No run is started here, so the sub-folder and the person table are made by hand before
    // copyDBToSubFolder is called directly.
    std::filesystem::create_directories(mapping->subFolder("run1"));
    testsupport::execSql(database, "CREATE TABLE person (id INTEGER, frame INTEGER, height FLOAT, x INTEGER, "
                                   "y INTEGER, totalFrameCount INTEGER);");
    addRows(database, 1, 2);
    // A failed copy must leave both rows in place so that the next copy still carries them.
    EXPECT_FALSE(mapping->copyDBToSubFolder("run1"));
    EXPECT_EQ("2", rowCount(database));
    EXPECT_TRUE(filesIn(mapping->subFolder("run1")).empty()) << "no snapshot left behind";
    EXPECT_TRUE(mapping->copyDBToSubFolder("run1"));
    EXPECT_EQ("0", rowCount(database));
    const auto copies = filesIn(mapping->subFolder("run1"));
    ASSERT_EQ(1U, copies.size());
    EXPECT_EQ("2", rowCount(copies[0]));
}

TEST_F(MappingRunsTest, ARefreshEndsARunningRunAtOnceWithItsLastCopy)
{
    auto mapping = runs(day + 8 * 3600);
    // The run is asked to last far longer than the test, so only refreshSchedule can end it in
    // time.
    std::thread run([&] { mapping->recordPaths(3600); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return mapping->isRunning(); }));
    addRows(mapping->runDatabase("run1"), 1, 1);
    const auto asked = std::chrono::steady_clock::now();
    // Called from the test thread while recordPaths is still blocking; the bound below shows the
    // run did not wait out its length.
    mapping->refreshSchedule();
    run.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);
    const auto copies = filesIn(mapping->subFolder("run1"));
    // Ending early still makes the closing copy, which holds the one row added.
    ASSERT_EQ(1U, copies.size());
    EXPECT_EQ("1", rowCount(copies[0]));
}

TEST_F(MappingRunsTest, AStoredRunNameLeavingItsFolderIsReplaced)
{
    auto mapping = runs(day);
    // A stored name with ".." would place the run's files outside its folder. getMappingFileName
    // replaces the name with a new one and stores that back.
    sqlDatabase::ParamTable::getRecording().setMappingFilename("../../etc");
    EXPECT_EQ("run1", mapping->getMappingFileName());
    EXPECT_EQ("run1", sqlDatabase::ParamTable::getRecording().getMappingFilename());
    // The stored name is reset so that later tests start with an empty name.
    sqlDatabase::ParamTable::getRecording().setMappingFilename("");
}

TEST_F(MappingRunsTest, TheRecordingLogAndPersonHistoryOfAScheduledRecording)
{
    const std::string main = handlerRoot.mainDatabase();
    legacy::RecordScheduleLog log(persons(), main);
    // tm_year counts years since 1900 and tm_mon counts from zero; the expected log row shows
    // these fields as month 05 at 09:30.
    std::tm start{};
    start.tm_year = 124;
    start.tm_mon = 4;
    start.tm_mday = 1;
    start.tm_hour = 9;
    start.tm_min = 30;
    struct Case {
        int kind;
        const char* folder;  // null: not logged
    };
    for (const Case& c : {Case{3, "/mnt/mmcblk0p4/OffLineStimulator/"}, Case{0, "/home/pi/Kestrine/Recording/"},
                          Case{1, nullptr}}) {
        SCOPED_TRACE(c.kind);
        // Clearing the log before each case leaves at most the one row that this case's start
        // writes.
        testsupport::execSql(main, "DELETE FROM recordScheduleLog;");
        log.recordingStarted(c.kind, start, "co_cam_x");
        // The history database is the case's folder plus the recording name and ".db" under the
        // test root.
        const std::string history = handlerRoot.root.file(std::string(c.folder ? c.folder : "/") + "co_cam_x.db");
        if (c.folder == nullptr) {
            EXPECT_EQ("0", testsupport::queryValue(main, "SELECT COUNT(*) FROM recordScheduleLog;"));
            EXPECT_FALSE(persons().isRecordingHistoryOn());
            log.recordingStopped(c.kind, start);
            continue;
        }
        // A logged start writes one row: the start time to the minute, the kind as text, two zero
        // columns and the folder.
        EXPECT_EQ((std::vector<std::vector<std::string>>{{"2024-05-01 09:30", std::to_string(c.kind), "0", "0", c.folder}}),
                  testsupport::queryRows(main, "SELECT * FROM recordScheduleLog;"));
        EXPECT_TRUE(persons().isRecordingHistoryOn());
        // Starting a logged recording creates the history database with an empty person table.
        EXPECT_EQ("0", rowCount(history)) << "the recording's person history";
        log.recordingStopped(c.kind, start);
        EXPECT_FALSE(persons().isRecordingHistoryOn());
        // Stopping the recording sets that row's IsCompleted to 1 and switches the person history
        // off.
        EXPECT_EQ("1", testsupport::queryValue(main, "SELECT IsCompleted FROM recordScheduleLog;"));
    }
    // A file name that would leave its folder gets no history.
    log.recordingStarted(3, start, "../escape");
    EXPECT_FALSE(persons().isRecordingHistoryOn());
    EXPECT_FALSE(std::filesystem::exists(handlerRoot.root.file("/mnt/mmcblk0p4/escape.db")));
}
