/*
 * Tests PathLogTable, which writes each logged path's points through a background worker into one
 * SQLite file per local hour in the path-log folder. The worker rotates to the next hour's file
 * when the hour changes, or when clockChanged is called and the local hour differs. The path id
 * and row count are static counters that logPath advances and each rotation rebuilds. Rotation
 * messages go through DatabaseLogger to the log database. The fixture registers the main database,
 * log database and folder, fixes the logger's clock, resets log levels and counters, and gives the
 * table a clock one hour east of UTC.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "storage/DatabaseLogger.h"
#include "storage/PathLogTable.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using namespace std::chrono_literals;
using sqlDatabase::PathLogTable;
using testsupport::execSql;
using testsupport::queryRows;
using testsupport::queryValue;
using testsupport::waitUntil;

namespace {

using Rows = std::vector<std::vector<std::string>>;

std::time_t utc(int year, int month, int day, int hour, int minute, int second)
{
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    // timegm reads the fields as UTC, unlike mktime, which would apply the local zone.
    return timegm(&time);
}

PathLogRecord record(std::time_t timestamp, int id, int points, int combineObjectTypeID = 11)
{
    PathLogRecord path;
    path.timestamp = timestamp;
    path.id = id;
    path.combineObjectTypeID = combineObjectTypeID;
    // totalFrameCount equals the number of points, so record(t, id, 3) gives frames 100 to 102, x
    // 80 to 82, y 60 and the fixed 3-D values.
    path.totalFrameCount = static_cast<unsigned>(points);
    for (int i = 0; i < points; ++i)
        path.points.push_back({100 + i, 80 + i, 60, 1.25F, -0.4F, 1.72F});
    return path;
}

// An opened connection holding the write lock of a database file, so that
// the path log's writers wait (up to exec's busy time-out) until released.
class WriteLock {
public:
    explicit WriteLock(const std::string& file)
    {
        EXPECT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
        // BEGIN EXCLUSIVE takes the write lock at once instead of at the first write, so the lock
        // already holds when the constructor returns.
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr));
    }
    ~WriteLock() { release(); }
    void release()
    {
        // release can run twice, because the destructor calls it again after an explicit release;
        // clearing db makes the second call do nothing.
        if (db == nullptr)
            return;
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        db = nullptr;
    }

private:
    sqlite3* db = nullptr;
};

// A temporary root with the log database and the path-log folder registered,
// a hand-set clock in a time zone one hour east of UTC, and fresh counters.
class PathLogTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        // Only the parent folder is made; the path-log folder is left for the table to create.
        std::filesystem::create_directories(root.file("/home/pi/Kestrine"));
        registry.setMainDatabase(root.file("/home/pi/Kestrine/kestrine"));
        registry.setLogDatabase(logDb);
        registry.setPathLogFolder(folder);
        for (auto& entry : DatabaseLogger::logLevels)
            entry.second = DatabaseLogger::defaultLevel;
        DatabaseLogger::setClockForTesting([] { return std::int64_t{1}; });
        Debug::getInstance().setOutputForTesting(&console, true);
        logger.create();
        PathLogTable::setPathId(1);
        // The counters are static and carry across tables, so each test starts them at id 1 and 0
        // rows.
        PathLogTable::setRowCount(0);
    }
    void TearDown() override
    {
        Debug::getInstance().setOutputForTesting(nullptr, false);
        DatabaseLogger::setClockForTesting(nullptr);
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        hostKind::setDevelopmentHost(std::nullopt);
    }

    PathLogTable::Clock clock()
    {
        PathLogTable::Clock clock;
        clock.now = [this] { return now.load(); };
        // The local hour is (time + 3600) mod 86400, divided by 3600: 06:30 UTC is 23400 s into
        // the day, plus 3600 gives 27000, which is hour 7; 23:00 UTC wraps to hour 0.
        clock.localHour = [](std::time_t time) { return static_cast<int>(((time + 3600) % 86400) / 3600); };
        return clock;
    }

    // The hour is written with no leading zero, for example path_7.db.
    std::string hourFile(int hour) const { return folder + "/path_" + std::to_string(hour) + ".db"; }

    // Starts the table and waits for its first rotation.
    void startAndWait(PathLogTable& table)
    {
        table.start();
        ASSERT_TRUE(waitUntil([&] { return table.getRotationCount() >= 1; }));
    }
    // Moves the clock and waits for the rotation it causes.
    void advanceTo(PathLogTable& table, std::time_t time)
    {
        const auto before = table.getRotationCount();
        now = time;
        // clockChanged wakes the waiting worker, which rotates only if the local hour has changed;
        // waiting for the count to pass its earlier value ties the checks to the new file.
        table.clockChanged();
        ASSERT_TRUE(waitUntil([&] { return table.getRotationCount() > before; }));
    }
    static int rowsIn(const std::string& file)
    {
        const std::string count = queryValue(file, "SELECT COUNT(*) FROM person;");
        // A query that yields empty text, such as one on a missing file or table, gives -1, so it
        // is not mistaken for 0 rows.
        return count.empty() ? -1 : std::stoi(count);
    }
    std::vector<std::string> pathLogMessages() const
    {
        std::vector<std::string> messages;
        for (const auto& row : queryRows(logDb, "SELECT logMessage FROM kestrineLog WHERE objectName = 'PathLog' ORDER BY ROWID;"))
            messages.push_back(row[0]);
        return messages;
    }

    testsupport::TempRoot root;
    sqlDatabase::BasicTable registry;
    const std::string logDb = root.file("/home/pi/Kestrine/kestrineLog.db");
    const std::string folder = root.file("/home/pi/Kestrine/pathLog");
    std::ostringstream console;
    DatabaseLogger logger;
    // 06:30 UTC is 07:30 in the test's time zone.
    std::atomic<std::time_t> now{utc(2024, 1, 31, 6, 30, 0)};
};

}

TEST_F(PathLogTableTest, OneInsertPerPathWithItsExactText)
{
    PathLogRecord path = record(1000, 5, 0);
    path.totalFrameCount = 2;
    path.points = {{101, 80, 60, 1.25F, -0.4F, 1.72F}, {100, 82, 61, 1.26F, -0.39F, 1.71F}};
    // A path becomes one multi-row INSERT, one tuple per point, with each float printed to six
    // decimals.
    EXPECT_EQ("INSERT INTO person (timestamp, totalFrameCount, id, combineObjectTypeID, frame, x, y, x3d, y3d, height) "
              "VALUES(1000, 2, 5, 11, 101, 80, 60, 1.250000, -0.400000, 1.720000),"
              "(1000, 2, 5, 11, 100, 82, 61, 1.260000, -0.390000, 1.710000);",
              PathLogTable::insertStatement("person", path));
    path.points[1].height = NAN;
    // A NaN height is written as NULL instead of as a number.
    EXPECT_NE(std::string::npos, PathLogTable::insertStatement("person", path).find("-0.390000, NULL);"));
}

TEST_F(PathLogTableTest, LoggedPathsReachTheHourFileAndAdvanceTheCounters)
{
    PathLogTable table(logger, clock());
    startAndWait(table);
    EXPECT_TRUE(table.isRunning());
    EXPECT_EQ(hourFile(7), table.getCurrentFilePath()) << "07:30 local, no leading zero";

    table.logPath(record(now, PathLogTable::getPathId(), 3));
    EXPECT_EQ(2, PathLogTable::getPathId());
    // Logging a path advances the id by one and the row count by its 3 points.
    EXPECT_EQ(3, PathLogTable::getRowCount());

    // A path without points is not written and changes no counter.
    table.logPath(record(now, PathLogTable::getPathId(), 0));
    EXPECT_EQ(2, PathLogTable::getPathId());
    EXPECT_EQ(3, PathLogTable::getRowCount());

    // A non-finite value is stored as NULL, the path kept.
    PathLogRecord odd = record(now, PathLogTable::getPathId(), 1);
    odd.points[0].x3d = INFINITY;
    table.logPath(odd);

    // Rows are written by the worker, so the test waits for all 4 (3 + 1) to appear.
    ASSERT_TRUE(waitUntil([&] { return rowsIn(hourFile(7)) == 4; }));
    const std::string stamp = std::to_string(now.load());
    // Columns run timestamp, totalFrameCount, id, combineObjectTypeID, frame, x, y, x3d, y3d,
    // height; the infinite x3d comes back as NULL.
    EXPECT_EQ((Rows{{stamp, "3", "1", "11", "100", "80", "60", "1.25", "-0.4", "1.72"},
                    {stamp, "3", "1", "11", "101", "81", "60", "1.25", "-0.4", "1.72"},
                    {stamp, "3", "1", "11", "102", "82", "60", "1.25", "-0.4", "1.72"},
                    {stamp, "1", "2", "11", "100", "80", "60", "NULL", "-0.4", "1.72"}}),
              queryRows(hourFile(7), "SELECT * FROM person ORDER BY id, frame;"));
}

TEST_F(PathLogTableTest, RowLimitAndFullQueueDropPaths)
{
    PathLogTable table(logger, clock());
    startAndWait(table);

    // A file takes paths while it counts 20000 rows or fewer.
    PathLogTable::setRowCount(20000);
    table.logPath(record(now, PathLogTable::getPathId(), 2));
    EXPECT_EQ(2, PathLogTable::getPathId());
    // At 20000 the path is still taken, and the count moves past the limit to 20002.
    EXPECT_EQ(20002, PathLogTable::getRowCount());
    PathLogTable::setRowCount(20001);
    table.logPath(record(now, PathLogTable::getPathId(), 2));
    EXPECT_EQ(2, PathLogTable::getPathId());
    // At 20001 the path is refused and neither the id nor the row count moves.
    EXPECT_EQ(20001, PathLogTable::getRowCount());
    ASSERT_TRUE(waitUntil([&] { return rowsIn(hourFile(7)) == 2; }));
    PathLogTable::setRowCount(0);

    // The worker waits on a locked file; 200 statements wait behind it and
    // the next path is dropped, yet counted.
    {
        WriteLock lock(hourFile(7));
        table.logPath(record(now, PathLogTable::getPathId(), 1));
        // The worker takes this first statement off the queue and then waits on the locked file,
        // so the queue is empty before it is filled.
        ASSERT_TRUE(waitUntil([&] { return table.getPendingInserts() == 0; }));
        for (int i = 0; i < PathLogTable::queueCapacity; ++i)
            table.logPath(record(now, PathLogTable::getPathId(), 1));
        EXPECT_EQ(PathLogTable::queueCapacity, table.getPendingInserts());
        const int droppedId = PathLogTable::getPathId();
        table.logPath(record(now, droppedId, 1));
        EXPECT_EQ(droppedId + 1, PathLogTable::getPathId());
        // The dropped path still counted: 1 + queueCapacity + 1 single-point paths give
        // queueCapacity + 2 rows, and the id moved past droppedId.
        EXPECT_EQ(PathLogTable::queueCapacity + 2, PathLogTable::getRowCount());
        lock.release();
        // The 20 s limit allows for the queued writes, which waited on the lock until release and
        // then run one after another.
        ASSERT_TRUE(waitUntil([&] { return rowsIn(hourFile(7)) == 2 + 1 + PathLogTable::queueCapacity; }, 20s));
        EXPECT_EQ("0", queryValue(hourFile(7), "SELECT COUNT(*) FROM person WHERE id = " + std::to_string(droppedId)));
        // The dropped path was the last one logged, so the largest id stored is the one before it.
        EXPECT_EQ(std::to_string(droppedId - 1), queryValue(hourFile(7), "SELECT MAX(id) FROM person;"));
    }
}

TEST_F(PathLogTableTest, MissingFolderIsCreatedOpenToAllAndLoggedOnce)
{
    ASSERT_FALSE(std::filesystem::exists(folder));
    PathLogTable table(logger, clock());
    startAndWait(table);
    struct stat info{};
    ASSERT_EQ(0, ::stat(folder.c_str(), &info));
    // The folder is created with all permission bits set, whatever the umask.
    EXPECT_EQ(0777u, info.st_mode & 0777u) << "whatever the process umask";

    advanceTo(table, utc(2024, 1, 31, 7, 0, 0));
    const std::time_t firstWake = utc(2024, 1, 31, 7, 0, 0);
    // At 07:30 local, the next full hour is 08:00 local, which is 07:00 UTC; after moving there,
    // the next wake is 08:00 UTC.
    const std::time_t secondWake = utc(2024, 1, 31, 8, 0, 0);
    // Only the first rotation reports creating the folder; both rotations log the id and row count
    // they start with.
    EXPECT_EQ((std::vector<std::string>{
                  "Running hourly path log rotation. Current path ID: 1",
                  "Created person recording DB path: " + folder,
                  "Beginning to log for " + hourFile(7) + ", with starting ID: 1, number of rows: 0. Waiting for "
                      "next logging on timestamp " + std::to_string(firstWake),
                  "Running hourly path log rotation. Current path ID: 1",
                  "Beginning to log for " + hourFile(8) + ", with starting ID: 1, number of rows: 0. Waiting for "
                      "next logging on timestamp " + std::to_string(secondWake),
              }),
              pathLogMessages());
}

TEST_F(PathLogTableTest, RestartKeepsThisHourRenumberedAndDropsYesterday)
{
    std::filesystem::create_directories(folder);
    const std::string file = hourFile(7);
    const std::string recent = std::to_string(now - 600);
    const std::string yesterday = std::to_string(now - 86400);
    // Rows from yesterday have ids 1 and 2; rows from ten minutes ago have ids 5, 6, 6 and 9.
    execSql(file, "CREATE TABLE person (timestamp DATETIME, totalFrameCount INTEGER, id INTEGER, combineObjectTypeID "
                  "INTEGER, frame INTEGER, x INTEGER, y INTEGER, x3d REAL, y3d REAL, height REAL);"
                  "INSERT INTO person (timestamp, id) VALUES (" + yesterday + ", 1), (" + yesterday + ", 2), (" +
                      recent + ", 5), (" + recent + ", 6), (" + recent + ", 6), (" + recent + ", 9);");

    PathLogTable table(logger, clock());
    startAndWait(table);
    // Yesterday's rows are deleted, and the recent ids are shifted down so the smallest becomes 1,
    // keeping gaps and repeats: 5, 6, 6, 9 become 1, 2, 2, 5.
    EXPECT_EQ((Rows{{"1"}, {"2"}, {"2"}, {"5"}}), queryRows(file, "SELECT id FROM person ORDER BY id;"));
    EXPECT_EQ(6, PathLogTable::getPathId());
    // After the renumbering, the next id is one past the largest (6), and the row count is the 4
    // rows that remain.
    EXPECT_EQ(4, PathLogTable::getRowCount());

    // The next day, the same hour: every row is a day old.
    advanceTo(table, now + 86400);
    EXPECT_EQ(0, rowsIn(file));
    EXPECT_EQ(1, PathLogTable::getPathId());
    // With no rows left, the counters start again at id 1 and 0 rows.
    EXPECT_EQ(0, PathLogTable::getRowCount());
}

TEST_F(PathLogTableTest, InsertsAfterARotationGoToTheNewFile)
{
    now = utc(2024, 1, 31, 22, 59, 30);  // 23:59:30 local
    PathLogTable table(logger, clock());
    startAndWait(table);
    EXPECT_EQ(hourFile(23), table.getCurrentFilePath());
    table.logPath(record(now, PathLogTable::getPathId(), 2));
    ASSERT_TRUE(waitUntil([&] { return rowsIn(hourFile(23)) == 2; }));

    // Not yet the hour: no rotation.
    now = utc(2024, 1, 31, 22, 59, 59);
    table.clockChanged();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(1u, table.getRotationCount());

    advanceTo(table, utc(2024, 1, 31, 23, 0, 0));  // local midnight
    EXPECT_EQ(hourFile(0), table.getCurrentFilePath());
    table.logPath(record(now, PathLogTable::getPathId(), 3));
    ASSERT_TRUE(waitUntil([&] { return rowsIn(hourFile(0)) == 3; }));
    // The earlier hour's file keeps its two rows after the rotation.
    EXPECT_EQ(2, rowsIn(hourFile(23)));
    EXPECT_EQ(2, PathLogTable::getPathId());

    // A second start does nothing.
    table.start();
    std::this_thread::sleep_for(50ms);
    // The worker is already running, so the extra start adds no rotation.
    EXPECT_EQ(2u, table.getRotationCount());
}

TEST_F(PathLogTableTest, DestructionIsPromptAtAnyTime)
{
    // Right after start (often inside the first rotation), and while waiting
    // for a full hour that is far away: never a wait for that hour.
    for (int i = 0; i < 10; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        {
            PathLogTable table(logger, clock());
            table.start();
            // Odd rounds wait for the first rotation, so the worker is waiting for the next hour,
            // half an hour away; even rounds destroy the table while it may still be starting.
            if (i % 2 == 1)
                ASSERT_TRUE(waitUntil([&] { return table.getRotationCount() >= 1; }));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s) << i;
    }
    {
        // A table that was never started must also be destructible.
        PathLogTable table(logger, clock());  // never started
    }
}
