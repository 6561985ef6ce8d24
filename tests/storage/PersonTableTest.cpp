/*
 * Tests PersonTable against the main parameter database. It covers creating and upgrading the
 * person table, reading the largest id into the static id, and building multi-row INSERT text that
 * each commit queues as one batch on the poster's queue. Batches run in commit order, and a
 * duplicate key loses a whole batch. It also covers the optional recording and mapping histories,
 * with the mapping row cap written to a file. The second fixture reads rows back into the static
 * path, frame, noisePath and brokenPath lists, split by each id's largest frame against
 * pathMaxFrame and grouped by NewID.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>

#include "net/RabbitMq.h"
#include "storage/PersonTable.h"
#include "tests/support/ConsoleFixture.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/PosterQueue.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using namespace std::chrono_literals;
using sqlDatabase::PersonTable;
using testsupport::execSql;
using testsupport::queryRows;
using testsupport::queryValue;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Holds the poster's single worker inside a job until released, so the test
// decides what is waiting in the queue.
class WorkerGate {
public:
    explicit WorkerGate(RabbitMq& poster)
    {
        // The gate queues its job with the same 1 that getQueueSize(1) counts, so later batches
        // line up behind it.
        EXPECT_TRUE(poster.getQueue().insertQueueProcess(
            [this] {
                std::unique_lock<std::mutex> lock(mutex);
                entered = true;
                changed.notify_all();
                // The job blocks the poster's single worker until release, so everything queued
                // afterwards stays waiting in order.
                changed.wait(lock, [this] { return released; });
                left = true;
                changed.notify_all();
            },
            1));
        std::unique_lock<std::mutex> lock(mutex);
        // The constructor returns only after the worker is inside the job, or after 10 s with a
        // failed expectation.
        EXPECT_TRUE(changed.wait_for(lock, 10s, [this] { return entered; }));
    }
    // Returns only once the worker has left the job, which still uses this object.
    ~WorkerGate()
    {
        release();
        std::unique_lock<std::mutex> lock(mutex);
        // If the job was never entered, it waits on nothing; otherwise it waits until the worker
        // is out of the job, because the job still uses this object's mutex and condition.
        changed.wait(lock, [this] { return left || !entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    bool left = false;
};

const char* const historyColumns = "id, frame, height, x, y, totalFrameCount, x3d, y3d, z3d, timeframe";

class PersonTableTest : public testsupport::ConsoleFixture {
protected:
    void SetUp() override
    {
        ConsoleFixture::SetUp();
        // id is static, so it is cleared for each test.
        PersonTable::id = 0;
    }

    // The batches run on the poster's thread, so the queue is drained before any database check.
    void drain() { ASSERT_TRUE(testsupport::drainPoster(poster)); }

    Rows historyRows(const std::string& database) const
    {
        return queryRows(database, std::string("SELECT ") + historyColumns + " FROM person ORDER BY id, frame;");
    }

    void createTableIn(const std::string& database) const
    {
        // The recording and mapping databases are set up with the full current column set and the
        // (id, frame) key.
        execSql(database, "CREATE TABLE person ('id' INTEGER, 'frame' INTEGER, 'height' FLOAT, 'x' INTEGER, "
                          "'y' INTEGER, 'totalFrameCount' INTEGER, 'x3d' REAL, 'y3d' REAL, 'z3d' REAL, "
                          "'timeframe' INTEGER, PRIMARY KEY('id', 'frame'));");
    }

    std::size_t consoleCount(const std::string& text) const
    {
        const std::string all = console.str();
        std::size_t count = 0;
        // The search resumes one character past each hit, so overlapping occurrences are counted
        // too.
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++count;
        return count;
    }

    testsupport::TempRoot root;
    testsupport::ParamDatabase mainDb{root};
    int pathMaxFrame = 5;
    RabbitMq poster{RabbitMq::Settings{"http://127.0.0.1:1/queueRabbitMQ", 200ms, 60s}};
    // The path threshold is read through the lambda at each load, so a test can change
    // pathMaxFrame between loads.
    PersonTable table{[this] { return pathMaxFrame; }, poster};
};

}

TEST_F(PersonTableTest, CreateOnFreshCurrentAndOlderTables)
{
    const std::vector<std::string> allColumns = {"id", "frame", "height", "x", "y", "totalFrameCount",
                                                 "x3d", "y3d", "z3d", "timeframe"};
    struct Case {
        const char* name;
        const char* setup;
        std::size_t reportedAlters;
        Rows rowsAfter;
    };
    // A fresh or current table makes create's four added columns fail as duplicates, one report
    // each; an older table takes all four, and its old row gets NULL in them.
    const Case cases[] = {
        {"fresh", "", 4, {}},
        {"current", "CREATE TABLE person ('id' INTEGER, 'frame' INTEGER, 'height' FLOAT, 'x' INTEGER, 'y' INTEGER, "
                    "'totalFrameCount' INTEGER, 'x3d' REAL, 'y3d' REAL, 'z3d' REAL, 'timeframe' INTEGER, "
                    "PRIMARY KEY('id', 'frame')); INSERT INTO person VALUES (4, 0, 1.5, 10, 20, 30, 0.5, 0.25, 1.5, 99);",
         4, {{"4", "0", "1.5", "10", "20", "30", "0.5", "0.25", "1.5", "99"}}},
        {"older", "CREATE TABLE person ('id' INTEGER, 'frame' INTEGER, 'height' FLOAT, 'x' INTEGER, 'y' INTEGER, "
                  "'totalFrameCount' INTEGER, PRIMARY KEY('id', 'frame')); "
                  "INSERT INTO person VALUES (4, 0, 1.5, 10, 20, 30);",
         0, {{"4", "0", "1.5", "10", "20", "30", "NULL", "NULL", "NULL", "NULL"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        execSql(mainDb.path(), std::string("DROP TABLE IF EXISTS person; ") + c.setup);
        console.str("");
        table.create();
        std::vector<std::string> columns;
        for (const auto& row : queryRows(mainDb.path(), "PRAGMA table_info(person);"))
            columns.push_back(row[1]);
        EXPECT_EQ(allColumns, columns);
        EXPECT_EQ(c.reportedAlters, consoleCount("duplicate column name"));
        EXPECT_EQ(c.rowsAfter, historyRows(mainDb.path()));
    }
}

TEST_F(PersonTableTest, LatestId)
{
    table.create();
    PersonTable::id = 17;
    table.getLatestId();
    // An empty history sets id to 0 instead of keeping 17.
    EXPECT_EQ(0, PersonTable::id) << "an empty history";

    execSql(mainDb.path(), "INSERT INTO person (id, frame) VALUES (3, 0), (12, 0), (12, 1), (5, 0);");
    table.getLatestId();
    EXPECT_EQ(12, PersonTable::id);

    // A text id sorts above every number; it cannot be read, the id stays.
    execSql(mainDb.path(), "INSERT INTO person (id, frame) VALUES ('abc', 0);");
    console.str("");
    table.getLatestId();
    EXPECT_EQ(12, PersonTable::id);
    EXPECT_EQ(1u, consoleCount("getLatestIDCallback: stoi\n"));

    // A query that fails (no table) leaves the id too.
    execSql(mainDb.path(), "DROP TABLE person;");
    table.getLatestId();
    EXPECT_EQ(12, PersonTable::id);
}

TEST_F(PersonTableTest, ExactStatementForSmallPathAndItsRows)
{
    table.create();
    table.beginHistory();
    table.addHistory(7, 0, 1.712F, 80, 61, 1234, 0.25F, -1.1F, 1.712F, 1000);
    table.addHistory(7, 1, 1.708F, 82, 61, 1234, 0.27F, -1.09F, 1.708F, 1000);
    EXPECT_EQ("INSERT INTO person (id, frame, height, x, y, totalFrameCount, x3d, y3d, z3d, timeframe) "
              "VALUES(7,0,1.712000,80,61,1234,0.250000,-1.100000,1.712000,1000),"
              "(7,1,1.708000,82,61,1234,0.270000,-1.090000,1.708000,1000),",
              table.getHistoryStatement());
    table.commitHistory();
    EXPECT_EQ("", table.getHistoryStatement());

    // A single point, and a value that is not finite: stored as NULL, the row kept.
    table.beginHistory();
    // NaN and infinite values become NULL, and the other columns of the row are kept.
    table.addHistory(8, 0, std::numeric_limits<float>::quiet_NaN(), 5, 6, 1240, INFINITY, 0.5F, 1.6F, 1001);
    EXPECT_EQ("INSERT INTO person (id, frame, height, x, y, totalFrameCount, x3d, y3d, z3d, timeframe) "
              "VALUES(8,0,NULL,5,6,1240,NULL,0.500000,1.600000,1001),",
              table.getHistoryStatement());
    table.commitHistory();
    drain();

    EXPECT_EQ((Rows{{"7", "0", "1.712", "80", "61", "1234", "0.25", "-1.1", "1.712", "1000"},
                    {"7", "1", "1.708", "82", "61", "1234", "0.27", "-1.09", "1.708", "1000"},
                    {"8", "0", "NULL", "5", "6", "1240", "NULL", "0.5", "1.6", "1001"}}),
              historyRows(mainDb.path()));
}

TEST_F(PersonTableTest, BatchesRunInCommitOrderOnThePostersQueue)
{
    table.create();
    std::atomic<int> rowsSeenByProbe{-1};
    {
        WorkerGate gate(poster);
        // A commit without a row queues nothing.
        table.beginHistory();
        table.commitHistory();
        EXPECT_EQ("", table.getHistoryStatement());
        // A commit with no rows leaves the text empty and queues no batch.
        EXPECT_EQ(0u, poster.getQueue().getQueueSize(1));

        table.beginHistory();
        table.addHistory(1, 0, 1.7F, 1, 1, 10, 0.0F, 0.0F, 1.7F, 100);
        table.addHistory(1, 1, 1.7F, 2, 1, 10, 0.0F, 0.0F, 1.7F, 100);
        table.commitHistory();
        // A bus post queued between two batches sees the first batch only.
        ASSERT_TRUE(poster.getQueue().insertQueueProcess(
            [&] { rowsSeenByProbe = std::stoi(queryValue(mainDb.path(), "SELECT COUNT(*) FROM person;")); }, 1));
        table.beginHistory();
        table.addHistory(2, 0, 1.6F, 3, 1, 11, 0.0F, 0.0F, 1.6F, 101);
        table.commitHistory();
        // Three jobs wait behind the gate: the first batch, the probe and the second batch.
        EXPECT_EQ(3u, poster.getQueue().getQueueSize(1));
        EXPECT_EQ("0", queryValue(mainDb.path(), "SELECT COUNT(*) FROM person;")) << "nothing runs on this thread";
    }
    drain();
    // After the gate opens, the probe runs between the two batches and counts only the first
    // batch's two rows.
    EXPECT_EQ(2, rowsSeenByProbe.load());
    EXPECT_EQ("3", queryValue(mainDb.path(), "SELECT COUNT(*) FROM person;"));
}

TEST_F(PersonTableTest, DuplicateKeyLosesTheWholeBatch)
{
    table.create();
    table.beginHistory();
    table.addHistory(1, 0, 1.7F, 1, 1, 10, 0.0F, 0.0F, 1.7F, 100);
    table.addHistory(1, 1, 1.7F, 2, 1, 10, 0.0F, 0.0F, 1.7F, 100);
    table.commitHistory();
    table.beginHistory();
    table.addHistory(2, 0, 1.6F, 3, 1, 11, 0.0F, 0.0F, 1.6F, 101);
    // (1, 1) repeats a key from the first batch, so the whole second batch fails, including its
    // new (2, 0) row.
    table.addHistory(1, 1, 1.6F, 4, 1, 11, 0.0F, 0.0F, 1.6F, 101);
    table.commitHistory();
    drain();
    EXPECT_EQ((Rows{{"1", "0"}, {"1", "1"}}), queryRows(mainDb.path(), "SELECT id, frame FROM person ORDER BY id, frame;"));
    // The existing row keeps its first height, 1.7, so the failed batch changed nothing.
    EXPECT_EQ("1.7", queryValue(mainDb.path(), "SELECT height FROM person WHERE id = 1 AND frame = 1;"));
    EXPECT_EQ(1u, consoleCount("UNIQUE constraint failed"));
}

TEST_F(PersonTableTest, FurtherHistoriesOffByDefaultAndMappingCapped)
{
    EXPECT_FALSE(table.isRecordingHistoryOn());
    EXPECT_FALSE(table.isMappingHistoryOn());

    const std::string recordingDb = root.file("/home/pi/Kestrine/recordingHistory.db");
    const std::string mappingDb = root.file("/home/pi/Kestrine/mappingHistory.db");
    const std::string mapFolder = root.file("/home/pi/Kestrine/map/");
    std::filesystem::create_directories(mapFolder);
    createTableIn(recordingDb);
    createTableIn(mappingDb);
    table.setRecordingHistory(true, recordingDb);
    table.setMappingHistory(true, mappingDb, mapFolder);

    table.beginRecordingHistory();
    table.addRecordingHistory(1, 0, 1.5F, 1, 2, 3, 0.1F, 0.2F, 1.5F, 50);
    table.commitRecordingHistory();

    auto mappingBatch = [&](int id, int points) {
        table.beginMappingHistory();
        for (int frame = 0; frame < points; ++frame)
            table.addMappingHistory(id, frame, 1.5F, frame, 2, 3, 0.1F, 0.2F, 1.5F, 50);
        table.commitMappingHistory();
    };
    // The mapping cap is 70000 rows: 69995 + 3 = 69998, and the next five-row batch would pass the
    // cap.
    table.setMapSize(69995);
    mappingBatch(1, 3);
    EXPECT_EQ(69998, table.getMapSize());
    mappingBatch(2, 5);  // reaches the cap after two rows: dropped as a whole
    // The five-row batch is not written, yet the size is set to the cap, and its text is cleared.
    EXPECT_EQ(70000, table.getMapSize());
    EXPECT_EQ("", table.getMappingHistoryStatement());
    mappingBatch(3, 1);  // past the cap nothing is built
    EXPECT_EQ(70000, table.getMapSize());
    drain();

    EXPECT_EQ("1", queryValue(recordingDb, "SELECT COUNT(*) FROM person;"));
    EXPECT_EQ((Rows{{"1", "0"}, {"1", "1"}, {"1", "2"}}),
              queryRows(mappingDb, "SELECT id, frame FROM person ORDER BY id, frame;"));
    // MapSize.txt holds 69998, the size after the last batch that was written, not the capped
    // 70000.
    EXPECT_EQ("69998\n", root.readFile("/home/pi/Kestrine/map/MapSize.txt"));
    EXPECT_EQ("0", queryValue(mainDb.path(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'person';"))
        << "the main history is not touched";
}

// ---- reading the history back ----

namespace {

class PersonPathQueryTest : public PersonTableTest {
protected:
    void SetUp() override
    {
        PersonTableTest::SetUp();
        PersonTable::path.clear();
        PersonTable::frame.clear();
        PersonTable::noisePath.clear();
        PersonTable::brokenPath.clear();
    }

    // Rows (id, frame) with x = 10 * id + frame, y = frame, height 1.5 and
    // totalFrameCount 100 for frames first..last; newId "" leaves the NewID
    // column out (for a table without it).
    void addPoints(int id, int first, int last, const std::string& newId = "NULL") const
    {
        std::string sql;
        for (int frame = first; frame <= last; ++frame)
            sql += std::string("INSERT INTO person (id, frame, x, y, height, totalFrameCount") +
                   (newId.empty() ? "" : ", NewID") + ") VALUES (" + std::to_string(id) + ", " +
                   std::to_string(frame) + ", " + std::to_string(10LL * id + frame) + ", " + std::to_string(frame) +
                   ", 1.5, 100" + (newId.empty() ? "" : ", " + newId) + ");";
        execSql(mainDb.path(), sql);
    }

    // The NewID and BrokenPath columns are added after create, for the queries that need them.
    void createWithNewId()
    {
        table.create();
        execSql(mainDb.path(), "ALTER TABLE person ADD COLUMN NewID INTEGER; ALTER TABLE person ADD COLUMN BrokenPath INTEGER;");
    }

    static std::vector<std::size_t> sizes(const std::vector<PersonTable::PathPoints>& lists)
    {
        std::vector<std::size_t> result;
        for (const auto& list : lists)
            result.push_back(list.size());
        return result;
    }

    static void loadAll(PersonTable& table)
    {
        table.writePath();
        // Each load replaces its static lists; path and frame are filled by writePath.
        table.writeNoise();
        table.writeBrokenPath();
    }
};

}

TEST_F(PersonPathQueryTest, EmptyTableGivesEmptyLists)
{
    createWithNewId();
    // Filling the lists first shows that a load clears them, even when the table is empty.
    PersonTable::path.assign(3, {});
    PersonTable::brokenPath.push_back({1, {}});
    loadAll(table);
    EXPECT_TRUE(PersonTable::path.empty());
    EXPECT_TRUE(PersonTable::frame.empty());
    EXPECT_TRUE(PersonTable::noisePath.empty());
    EXPECT_TRUE(PersonTable::brokenPath.empty());
}

TEST_F(PersonPathQueryTest, NoiseAgainstPathByPointCountAndMissingIds)
{
    createWithNewId();
    addPoints(1, 0, 5);  // 6 points: noise with pathMaxFrame 5
    addPoints(2, 0, 6);  // 7 points: a path
    addPoints(4, 0, 0);  // frames 0 and 9: a gap, counted by its largest frame
    addPoints(4, 9, 9);
    loadAll(table);

    // Lists are indexed by id - 1 and sized by the largest id; an id is a path when its largest
    // frame exceeds pathMaxFrame, so id 1 (largest frame 5) is noise, while ids 2 (6) and 4 (9)
    // are paths.
    EXPECT_EQ((std::vector<std::size_t>{0, 7, 0, 2}), sizes(PersonTable::path));
    // Each path's frame entry is its totalFrameCount minus its largest frame: 100 - 6 and 100 - 9;
    // entries for other ids stay 0.
    EXPECT_EQ((std::vector<int>{0, 100 - 6, 0, 100 - 9}), PersonTable::frame);
    EXPECT_EQ((std::vector<std::size_t>{6, 0, 0, 0}), sizes(PersonTable::noisePath));
    // The last point of id 2 is frame 6: x = 10 * 2 + 6 = 26, y = 6, height 1.5.
    EXPECT_EQ(cv::Point3f(26.0F, 6.0F, 1.5F), PersonTable::path[1].back());
    EXPECT_EQ(cv::Point3f(10.0F, 0.0F, 1.5F), PersonTable::noisePath[0].front());

    // The threshold follows the parameter.
    pathMaxFrame = 6;
    loadAll(table);
    // With pathMaxFrame 6, id 2's largest frame is no longer above the threshold, so it moves to
    // noise.
    EXPECT_EQ((std::vector<std::size_t>{0, 0, 0, 2}), sizes(PersonTable::path));
    EXPECT_EQ((std::vector<std::size_t>{6, 7, 0, 0}), sizes(PersonTable::noisePath));
}

TEST_F(PersonPathQueryTest, NewIdGroupsBrokenPiecesAndHidesThemFromPaths)
{
    createWithNewId();
    addPoints(1, 0, 7, "7");
    addPoints(2, 0, 1, "4");
    addPoints(3, 0, 2, "7");
    addPoints(5, 0, 9);
    loadAll(table);

    // Ids 1 and 3 share NewID 7 (8 + 3 = 11 points), and id 2 has NewID 4 (2 points); groups come
    // in ascending NewID order.
    ASSERT_EQ(2u, PersonTable::brokenPath.size());
    EXPECT_EQ(4, PersonTable::brokenPath[0].newId);
    EXPECT_EQ(2u, PersonTable::brokenPath[0].points.size());
    EXPECT_EQ(7, PersonTable::brokenPath[1].newId);
    EXPECT_EQ(11u, PersonTable::brokenPath[1].points.size());
    // Only id 5, with no NewID and largest frame 9, remains a path; id 1 would qualify but belongs
    // to a NewID group.
    EXPECT_EQ((std::vector<std::size_t>{0, 0, 0, 0, 10}), sizes(PersonTable::path));
    EXPECT_EQ((std::vector<std::size_t>{0, 2, 3, 0, 0}), sizes(PersonTable::noisePath)) << "noise ignores NewID";
}

TEST_F(PersonPathQueryTest, TableWithoutNewIdLoadsNoiseOnly)
{
    table.create();
    addPoints(1, 0, 2, "");
    addPoints(2, 0, 6, "");
    console.str("");
    loadAll(table);
    // The path and broken-path queries fail on the missing NewID column, one report each; the path
    // lists are still sized to 2 and left empty.
    EXPECT_EQ((std::vector<std::size_t>{0, 0}), sizes(PersonTable::path));
    EXPECT_EQ((std::vector<int>{0, 0}), PersonTable::frame);
    // Noise still loads: id 1 (largest frame 2) is noise, and id 2 (largest frame 6) is not.
    EXPECT_EQ((std::vector<std::size_t>{3, 0}), sizes(PersonTable::noisePath));
    EXPECT_TRUE(PersonTable::brokenPath.empty());
    EXPECT_EQ(2u, consoleCount("no such column: NewID"));
}

TEST_F(PersonPathQueryTest, UnreadableRowsStopTheQueryAndKeepEarlierRows)
{
    createWithNewId();
    addPoints(2, 0, 6);
    struct Case {
        const char* update;
        const char* report;
    };
    // Each case spoils frame 3 of id 2, with text, a value too large for float, or NULL.
    const Case cases[] = {
        {"UPDATE person SET x = 'abc' WHERE id = 2 AND frame = 3;", "Invalid argument: stof in writePathCallback\n"},
        {"UPDATE person SET y = 1e99 WHERE id = 2 AND frame = 3;", "Out of range: stof in writePathCallback\n"},
        {"UPDATE person SET totalFrameCount = NULL WHERE id = 2 AND frame = 3;",
         "Exception: NULL value in writePathCallback\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update);
        execSql(mainDb.path(), "DELETE FROM person;");
        addPoints(2, 0, 6);
        execSql(mainDb.path(), c.update);
        console.str("");
        table.writePath();
        ASSERT_EQ(2u, PersonTable::path.size());
        // The read stops at the bad row, and frames 0 to 2 stay loaded.
        EXPECT_EQ(3u, PersonTable::path[1].size()) << "frames 0 to 2 stay loaded";
        EXPECT_NE(std::string::npos, console.str().find(c.report)) << console.str();
    }
}

TEST_F(PersonPathQueryTest, AbsurdLargestIdDoesNotSizeTheLists)
{
    createWithNewId();
    addPoints(1, 0, 7);
    addPoints(2000000000, 0, 7);
    console.str("");
    table.writePath();
    // The lists are capped at maximumLoadedIds instead of being sized by id 2000000000, and the
    // excess is reported.
    EXPECT_EQ(static_cast<std::size_t>(PersonTable::maximumLoadedIds), PersonTable::path.size());
    EXPECT_EQ(PersonTable::path.size(), PersonTable::frame.size());
    // Id 1 still loads into index 0 with all eight points.
    EXPECT_EQ(8u, PersonTable::path[0].size());
    EXPECT_NE(std::string::npos, console.str().find("exceeds 100000"));
}
