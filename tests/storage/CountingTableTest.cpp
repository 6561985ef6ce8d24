/*
 * Exercises CountingTable against real SQLite files. It covers the SQL text of the static
 * builders, and how failed count and event rows wait in a bounded backlog that is retried after
 * the next successful insert. Event and occupancy records are published as JSON through RabbitMq
 * to a loopback HTTP bridge, and the shared in/out totals are taken and reset. The fixture points
 * the shared database names at temporary files, injects a clock read from `now`, captures the
 * console and fixes local time, then undoes it all in TearDown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "net/RabbitMq.h"
#include "storage/BasicTable.h"
#include "storage/CountingTable.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using sqlDatabase::CountingTable;
using testsupport::execSql;
using testsupport::queryRows;
using testsupport::queryValue;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// The statement builders turn NaN and infinite values into SQL NULL, as the cases below check.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr std::time_t may1 = 1714557600;  // 2024-05-01 10:00:00 UTC

// Real database files in a temporary root, a loopback bridge behind the
// poster, the console captured, a clock the test sets and local time fixed
// at UTC+05:30.
class CountingTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* tz = std::getenv("TZ"))
            previousTz = tz;
        // POSIX TZ strings reverse the sign, so -05:30 puts local time 5 h 30 min ahead of UTC;
        // tzset applies it, pairing 10:00 UTC with 15:30 local below.
        setenv("TZ", "XYZ-05:30", 1);
        tzset();
        // On a non-development host write runs its statements; TotalsTakenWhileCountingLoseNothing
        // switches this on to skip them.
        hostKind::setDevelopmentHost(false);
        // With the shared names cleared, registry's empty own copies let each setter below publish
        // its path as the shared name.
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        registry.setCountingDatabase(countingDb);
        registry.setEventRawDatabase(eventDb);
        registry.setHeatDatabase(heatDb);
        registry.setQueueDatabase(queueDb);
        // The totals are static, so a reset is requested; the next write discards whatever an
        // earlier test left.
        CountingTable::setReset(true);
        Debug::getInstance().setOutputForTesting(&console, true);
        // Timestamps the table takes itself, as in heat, serve, queue and occupancy rows, come
        // from `now`.
        table.setClock([this] { return now; });
    }
    void TearDown() override
    {
        Debug::getInstance().setOutputForTesting(nullptr, false);
        CountingTable::setReset(true);
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        hostKind::setDevelopmentHost(std::nullopt);
        if (previousTz)
            setenv("TZ", previousTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // CountingTable does not create this table, so tests omit it to make count inserts fail and
    // create it when the backlog should drain.
    void createCountingTable() const
    {
        execSql(countingDb, "CREATE TABLE counting (timestamp INTEGER, invalue INTEGER, outvalue INTEGER, size TEXT);");
    }
    // Waits until the poster's worker has handled everything queued so far,
    // so the console is no longer written while the test reads it.
    void settle()
    {
        std::atomic<bool> done{false};
        // The worker sets the flag only on reaching this task, after the earlier posts; the loop
        // polls each millisecond until then.
        ASSERT_TRUE(poster.getQueue().insertQueueProcess([&] { done = true; }, 1));
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Rows countingRows() const { return queryRows(countingDb, "SELECT * FROM counting ORDER BY ROWID;"); }
    std::vector<int> backlogTimes() const
    {
        std::vector<int> times;
        for (const auto& row : table.getCountBacklog())
            times.push_back(row.timestamp);
        return times;
    }

    std::optional<std::string> previousTz;
    testsupport::TempRoot root;
    // These paths use root, declared above and so built first; likewise bridge precedes poster,
    // whose settings call bridge.url, and poster precedes table.
    const std::string countingDb = root.path() + "/counting.db";
    const std::string eventDb = root.path() + "/eventRaw.db";
    const std::string heatDb = root.path() + "/heatMapCounting.db";
    const std::string queueDb = root.path() + "/queueCounting.db";
    sqlDatabase::BasicTable registry;
    std::ostringstream console;
    testsupport::LoopbackHttpServer bridge;
    RabbitMq poster{[this] {
        RabbitMq::Settings settings;
        settings.url = bridge.url("/queueRabbitMQ");
        return settings;
    }()};
    std::time_t now = 1000;
    // 5 is the backlog capacity: BacklogKeepsNewestRowsAndReportsDrops sees five rows of each kind
    // kept.
    CountingTable table{poster, 5};
};

}

TEST_F(CountingTableTest, StatementTexts)
{
    // Cells of -1 produce no row, so only (1, 3) is written, with 4.9 cut to 4.000000, column 3
    // and row 1.
    cv::Mat grid(2, 80, CV_32F, cv::Scalar(-1));
    grid.at<float>(1, 3) = 4.9f;
    // NaN and -inf cells are not skipped like -1 but written with NULL.
    cv::Mat narrow(1, 39, CV_32F, cv::Scalar(-1));
    narrow.at<float>(0, 0) = 2.0f;
    narrow.at<float>(0, 1) = notANumber;
    narrow.at<float>(0, 2) = -inf;
    // Heat floats are cut to whole numbers, so 2.7 becomes 2.000000 and 5.2 becomes 5.000000;
    // serve and queue times below keep fractions.
    const auto [heat, dwell] = CountingTable::heatStatements(1000, 1, 0, 2.7f, 0, 1, 5.2f);

    // A single quote is doubled ('it''s') to stay inside its literal, and an all -1 grid yields an
    // empty transaction.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {CountingTable::countStatement({1700000000, 2, 0}),
         "INSERT INTO counting(timestamp, invalue, outvalue, size ) VALUES(1700000000,2,0,'')"},
        {CountingTable::eventStatement({1, 2, 1, 11, 42, 100, 105}),
         "INSERT INTO EventRaw (RegionID, MetricID, PeopleTypeID, CombineObjectTypeID, PeopleID , "
         "EventStartTimeStamp, EventEndTimeStamp) VALUES(1,2,1,11,42,100,105);"},
        {heat, "INSERT INTO HeatMap VALUES(1000,0,1,1,0);"},
        {dwell, "INSERT INTO HeatMapDwell VALUES(1000,2.000000,5.000000);"},
        {CountingTable::heatZoneHourlyScript(grid, 3600),
         "BEGIN TRANSACTION; INSERT INTO HeatZoneHourly VALUES(3600,3,1,4.000000,2, 1); COMMIT; "},
        {CountingTable::heatZoneHourlyScript(narrow, 7200),
         "BEGIN TRANSACTION; INSERT INTO HeatZoneHourly VALUES(7200,0,0,2.000000,0, 1); "
         "INSERT INTO HeatZoneHourly VALUES(7200,1,0,NULL,0, 1); INSERT INTO HeatZoneHourly VALUES(7200,2,0,NULL,0, 1); "
         "COMMIT; "},
        {CountingTable::heatZoneHourlyScript(cv::Mat(3, 3, CV_32F, cv::Scalar(-1)), 1),
         "BEGIN TRANSACTION; COMMIT; "},
        {CountingTable::queueProcessTimeStatement(1000, 12.5f, 40.25f, -1, 0),
         "INSERT INTO QueueCounting (timestamp, serveTime, queueTime, lastServeTime , queueType) "
         "VALUES(1000,12.500000,40.250000,-1,0);"},
        {CountingTable::multipleHeatStatement("2024-05-01 15:30:00", "[{\"Serial\":\"A1\"}]", 7.9f),
         "INSERT INTO HeatMapESL VALUES('2024-05-01 15:30:00','[{\"Serial\":\"A1\"}]',7.000000);"},
        {CountingTable::multipleHeatStatement("t", "it's", notANumber), "INSERT INTO HeatMapESL VALUES('t','it''s',NULL);"},
        {CountingTable::serveTimeStatement(5, 1.5f, -2.25f, inf, 0.0f),
         "INSERT INTO CustomerServices VALUES(5,1.500000,-2.250000,NULL,0.000000);"},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(expected, actual);
}

TEST_F(CountingTableTest, CountRowsGoToBacklogAndAreRetriedSixAtATime)
{
    // The table is missing, so the row goes to the backlog while the totals still grow.
    table.write(2, 0, 100);
    EXPECT_EQ(2, CountingTable::getInCount().load()) << "totals grow whatever the database says";
    EXPECT_EQ(0, CountingTable::getOutCount().load());
    EXPECT_EQ(std::vector<int>{100}, backlogTimes());
    EXPECT_EQ("0", queryValue(countingDb, "SELECT count(*) FROM sqlite_master WHERE name = 'counting';"));

    CountingTable roomy(poster, 100);
    for (int k = 1; k <= 10; ++k)
        roomy.write(1, 1, k);
    ASSERT_EQ(10u, roomy.getCountBacklog().size());
    createCountingTable();
    // Once the table exists, row 11 is inserted first, then the six oldest backlog rows (1 to 6)
    // are retried, leaving 7 to 10.
    roomy.write(3, 4, 11);
    EXPECT_EQ((Rows{{"11", "3", "4", ""}, {"1", "1", "1", ""}, {"2", "1", "1", ""}, {"3", "1", "1", ""},
                    {"4", "1", "1", ""}, {"5", "1", "1", ""}, {"6", "1", "1", ""}}),
              countingRows());
    EXPECT_EQ(4u, roomy.getCountBacklog().size());
    // Row 12 and the remaining four are stored, emptying the backlog: 12 rows in all.
    roomy.write(0, 1, 12);
    EXPECT_EQ(12u, countingRows().size());
    EXPECT_EQ((Rows{{"12"}, {"7"}, {"8"}, {"9"}, {"10"}}),
              queryRows(countingDb, "SELECT timestamp FROM counting WHERE ROWID > 7 ORDER BY ROWID;"));
    EXPECT_TRUE(roomy.getCountBacklog().empty());
    // Both tables share the totals: in 2 + 10 + 3 + 0 = 15, out 0 + 10 + 4 + 1 = 15.
    EXPECT_EQ((std::pair<int, int>{2 + 10 + 3, 10 + 4 + 1}), CountingTable::takeCounts());
}

TEST_F(CountingTableTest, FailedRetryKeepsItAndLaterRowsInOrder)
{
    for (int k = 1; k <= 5; ++k)
        table.write(1, 0, k);
    createCountingTable();
    execSql(countingDb, "CREATE TRIGGER refuse3 BEFORE INSERT ON counting WHEN NEW.timestamp = 3 "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // Row 100 goes in, retries 1 and 2 succeed, and 3 fails and ends the pass, leaving 4 and 5
    // untried behind it.
    table.write(1, 0, 100);
    EXPECT_EQ((Rows{{"100"}, {"1"}, {"2"}}), queryRows(countingDb, "SELECT timestamp FROM counting ORDER BY ROWID;"));
    EXPECT_EQ((std::vector<int>{3, 4, 5}), backlogTimes());

    // A failing new row joins the end of the backlog and retries nothing.
    table.write(1, 0, 3);
    EXPECT_EQ((std::vector<int>{3, 4, 5, 3}), backlogTimes());
    EXPECT_EQ(3u, countingRows().size());
}

TEST_F(CountingTableTest, BacklogKeepsNewestRowsAndReportsDrops)
{
    std::vector<std::string> reports;
    table.setWarningSink([&](const std::string& text) { reports.push_back(text); });
    // With capacity 5, rows 1 to 3 are dropped oldest first; only the first drop is reported and
    // the next two are counted silently.
    for (int k = 1; k <= 8; ++k)
        table.write(1, 0, k);
    EXPECT_EQ((std::vector<int>{4, 5, 6, 7, 8}), backlogTimes());
    EXPECT_EQ(3u, table.getDroppedBacklogRows());
    ASSERT_EQ(1u, reports.size()) << "drops are reported once in a while";
    EXPECT_EQ("Counting backlog full: dropped the oldest row (INSERT INTO counting(timestamp, invalue, outvalue, "
              "size ) VALUES(1,1,0,'')); 1 row(s) dropped since the last report, 1 in all",
              reports[0]);

    // After 60 s on the injected clock, dropping row 4 reports it along with three drops since the
    // last report: 2, 3 and 4.
    now += 60;
    table.write(1, 0, 9);
    ASSERT_EQ(2u, reports.size());
    EXPECT_NE(std::string::npos, reports[1].find("VALUES(4,1,0,'')); 3 row(s) dropped since the last report, 4 in all"))
        << reports[1];

    // EventRaw is missing, so the event backlog keeps PeopleID 2 to 6, and its two drops join the
    // shared counter: 4 + 2 = 6.
    for (int k = 0; k < 7; ++k)
        table.writeEventRaw(1, 1, 1, 11, k, 10, 10);
    EXPECT_EQ(5u, table.getEventBacklog().size());
    EXPECT_EQ(2, table.getEventBacklog().front().peopleId);
    EXPECT_EQ(6u, table.getDroppedBacklogRows());
}

TEST_F(CountingTableTest, EventRowAndItsBusMessage)
{
    // createEventRawTable puts CombineObjectTypeID after the others, so SELECT * shows 11 last.
    CountingTable::createEventRawTable();
    table.writeEventRaw(3, 1, 1, 11, 42, may1, may1 + 5);
    EXPECT_EQ((Rows{{"1", "3", "1", "1", "42", "1714557600", "1714557605", "11"}}),
              queryRows(eventDb, "SELECT * FROM EventRaw;"));

    // Keys are alphabetical, and the local times are 5 h 30 min after the UTC ones.
    const std::string data =
        R"({"CombineObjectTypeId":11,"EventEndLocalTime":"2024-05-01 15:30:05","EventEndTime":1714557605,)"
        R"("EventEndUTCTime":"2024-05-01 10:00:05","EventStartLocalTime":"2024-05-01 15:30:00",)"
        R"("EventStartTime":1714557600,"EventStartUTCTime":"2024-05-01 10:00:00","MetricId":1,"PeopleId":42,)"
        R"("PeopleTypeId":1,"RoiId":3})";
    // Waiting for the request and then settling the worker ensures the console holds the whole
    // line.
    ASSERT_TRUE(bridge.waitForRequests(1));
    settle();
    EXPECT_EQ(0u, console.str().find("Sending event raw data: " + data + "\n"));
    EXPECT_EQ(" {\"Topic\": \"qzr-eventrawdata\",\"Data\":" + data + "}", bridge.requests()[0].body);
}

TEST_F(CountingTableTest, FailedEventInsertStillPublishesAndIsRetriedLater)
{
    // The insert fails and is backlogged, yet the message is still published.
    table.writeEventRaw(1, 2, 2, 21, 7, 50, 60);
    EXPECT_EQ(1u, table.getEventBacklog().size());
    ASSERT_TRUE(bridge.waitForRequests(1));
    settle();
    EXPECT_NE(std::string::npos, console.str().find("Sending event raw data: "));
    EXPECT_EQ(7, nlohmann::json::parse(bridge.requests()[0].body)["Data"]["PeopleId"]);

    CountingTable::createEventRawTable();
    // The new row goes in first and the backlogged PeopleID 7 after it, hence ID order 8, 7.
    table.writeEventRaw(1, 1, 1, 11, 8, 70, 70);
    EXPECT_EQ((Rows{{"8", "70"}, {"7", "50"}}),
              queryRows(eventDb, "SELECT PeopleID, EventStartTimeStamp FROM EventRaw ORDER BY ID;"));
    EXPECT_TRUE(table.getEventBacklog().empty());
}

TEST_F(CountingTableTest, OccupancyMessage)
{
    now = may1;
    // The timestamp comes from the clock, set to may1, not from an argument.
    table.writeOccupancyRaw(4, 11, 6, 1, 1);
    const std::string data = R"({"CombineObjectTypeId":11,"LocalTime":"2024-05-01 15:30:00","ObjectCount":6,)"
                             R"("ObjectCountUnit":1,"OccupancyTypeId":1,"RoiId":4,"Timestamp":1714557600,)"
                             R"("UTCTime":"2024-05-01 10:00:00"})";
    ASSERT_TRUE(bridge.waitForRequests(1));
    settle();
    EXPECT_EQ(0u, console.str().find("Sending occupancy data: " + data + "\nmessage to send: "));
    EXPECT_EQ(" {\"Topic\": \"qzr-occupancyrawdata\",\"Data\":" + data + "}", bridge.requests()[0].body);
}

TEST_F(CountingTableTest, EventRawTableGetsItsLaterColumnOnce)
{
    // An older EventRaw layout without CombineObjectTypeID, holding one row.
    execSql(eventDb, "CREATE TABLE EventRaw (ID INTEGER PRIMARY KEY AUTOINCREMENT, RegionID INTEGER, MetricID "
                     "INTEGER, PeopleTypeID INTEGER, PeopleID INTEGER, EventStartTimeStamp INTEGER, "
                     "EventEndTimeStamp INTEGER); INSERT INTO EventRaw (RegionID, PeopleID) VALUES (1, 99);");
    CountingTable::createEventRawTable();
    // A second call must neither add the column again nor fail, since a failing statement would
    // reach the captured console.
    CountingTable::createEventRawTable();
    EXPECT_EQ((Rows{{"ID"}, {"RegionID"}, {"MetricID"}, {"PeopleTypeID"}, {"PeopleID"}, {"EventStartTimeStamp"},
                    {"EventEndTimeStamp"}, {"CombineObjectTypeID"}}),
              queryRows(eventDb, "SELECT name FROM pragma_table_info('EventRaw');"));
    EXPECT_EQ("99", queryValue(eventDb, "SELECT PeopleID FROM EventRaw;"));
    EXPECT_EQ("", console.str()) << "a statement failed";
}

TEST_F(CountingTableTest, HeatAndQueueRows)
{
    // The heat INSERTs name no columns, so only column count and order matter here.
    execSql(heatDb, "CREATE TABLE HeatMap (t INTEGER, a INTEGER, b INTEGER, c INTEGER, d INTEGER);"
                    "CREATE TABLE HeatMapDwell (t INTEGER, tracking REAL, area REAL);"
                    "CREATE TABLE HeatZoneHourly (t INTEGER, x INTEGER, y INTEGER, v REAL, w INTEGER, one INTEGER);"
                    "CREATE TABLE HeatMapESL (time TEXT, label TEXT, dwell REAL);"
                    "CREATE TABLE CustomerServices (t INTEGER, a REAL, b REAL, c REAL, d REAL);");
    execSql(queueDb, "CREATE TABLE QueueCounting (timestamp INTEGER, serveTime REAL, queueTime REAL, "
                     "lastServeTime INTEGER, queueType INTEGER);");
    now = may1;
    // The NaN dwell area becomes NULL and 2.7 is stored as 2.0.
    table.writeHeat(1, 0, 2.7f, 0, 1, notANumber);
    EXPECT_EQ((Rows{{"1714557600", "0", "1", "1", "0"}}), queryRows(heatDb, "SELECT * FROM HeatMap;"));
    EXPECT_EQ((Rows{{"1714557600", "2.0", "NULL"}}), queryRows(heatDb, "SELECT * FROM HeatMapDwell;"));

    // A non-continuous grid (a window of a larger one) with a NaN cell.
    cv::Mat big(4, 100, CV_32F, cv::Scalar(-1));
    // A 2 x 80 view from column 10, row 1; its rows lie 100 floats apart, so it must be read row
    // by row.
    cv::Mat grid = big(cv::Rect(10, 1, 80, 2));
    grid.at<float>(0, 0) = 1.5f;
    grid.at<float>(1, 79) = 9.99f;
    grid.at<float>(1, 5) = notANumber;
    ASSERT_FALSE(grid.isContinuous());
    // x and y are relative to the view, 1.5 and 9.99 are cut to 1.0 and 9.0, and NaN becomes NULL.
    table.writeHeatZoneHourly(grid, 3600);
    EXPECT_EQ((Rows{{"3600", "0", "0", "1.0", "2", "1"}, {"3600", "5", "1", "NULL", "2", "1"},
                    {"3600", "79", "1", "9.0", "2", "1"}}),
              queryRows(heatDb, "SELECT * FROM HeatZoneHourly ORDER BY ROWID;"));

    const std::string hostile = "[{\"Serial\":\"x'); DROP TABLE HeatMapESL; --\",\"DwellTime\":3}]";
    // Quotes are doubled, so the text is stored verbatim and HeatMapESL survives.
    table.writeMultipleHeat(hostile, 7.9f);
    EXPECT_EQ((Rows{{"2024-05-01 15:30:00", hostile, "7.0"}}), queryRows(heatDb, "SELECT * FROM HeatMapESL;"));

    table.writeServeTime(1.5f, 2.25f, inf, 4.0f);
    EXPECT_EQ((Rows{{"1714557600", "1.5", "2.25", "NULL", "4.0"}}),
              queryRows(heatDb, "SELECT * FROM CustomerServices;"));

    table.writeQueueProcessTime(12.5f, 40.25f, -1, 0);
    EXPECT_EQ((Rows{{"1714557600", "12.5", "40.25", "-1", "0"}}), queryRows(queueDb, "SELECT * FROM QueueCounting;"));
}

TEST_F(CountingTableTest, FailedHourlyGridStoresNoCellOfThatHour)
{
    execSql(heatDb, "CREATE TABLE HeatZoneHourly (t INTEGER, x INTEGER, y INTEGER, v REAL NOT NULL, w INTEGER, "
                    "one INTEGER);");
    cv::Mat grid(1, 3, CV_32F, cv::Scalar(2));
    grid.at<float>(0, 1) = notANumber;
    // The hour's script is one transaction, so the NaN cell's NOT NULL failure leaves none of its
    // three cells.
    table.writeHeatZoneHourly(grid, 3600);
    EXPECT_EQ("0", queryValue(heatDb, "SELECT count(*) FROM HeatZoneHourly;"));
    grid.at<float>(0, 1) = 3;
    // Success here shows the failed transaction was not left open to block later writes.
    table.writeHeatZoneHourly(grid, 7200);
    EXPECT_EQ("3", queryValue(heatDb, "SELECT count(*) FROM HeatZoneHourly;")) << "the failed script left a lock";
}

TEST_F(CountingTableTest, TotalsTakenWhileCountingLoseNothing)
{
    hostKind::setDevelopmentHost(true);  // statements are skipped: only the totals matter here
    constexpr int writes = 20000;
    std::atomic<bool> writing{true};
    long long takenIn = 0;
    long long takenOut = 0;
    // The reader takes totals while writes continue; any increment lost between reading and
    // clearing would make the sums below fall short.
    std::thread reader([&] {
        while (writing) {
            const auto [in, out] = CountingTable::takeCounts();
            takenIn += in;
            takenOut += out;
        }
    });
    for (int k = 0; k < writes; ++k)
        table.write(1, 2, k);
    writing = false;
    reader.join();
    const auto [in, out] = CountingTable::takeCounts();
    EXPECT_EQ(writes, takenIn + in);
    EXPECT_EQ(2LL * writes, takenOut + out);

    table.write(5, 5, 1);
    // The reset acts on the next write, so the 5/5 totals are discarded and only 1/3 remain.
    CountingTable::setReset(true);
    table.write(1, 3, 2);
    EXPECT_EQ((std::pair<int, int>{1, 3}), CountingTable::takeCounts()) << "counts before the reset were reported";
    // takeCounts clears the totals, so a second call with no writes returns zero.
    EXPECT_EQ((std::pair<int, int>{0, 0}), CountingTable::takeCounts());
}
