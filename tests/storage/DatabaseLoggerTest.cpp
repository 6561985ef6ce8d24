/*
 * Tests DatabaseLogger, whose per-source channels print each line to the debug console and store
 * it in the kestrineLog table of the log database, but only when the source's level in the static
 * logLevels map lets it through. The levels are also kept in a logToggles table in the main
 * database: syncToggles keeps one row per source, and readToggles parses the rows back into
 * memory. prune trims kestrineLog to its newest rows, and a running check also prunes every
 * pruneCheckInterval writes. Before each test the fixture registers both databases, resets every
 * level, pins the clock to now and calls create. The clock and levels are static, so TearDown
 * restores them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "net/RabbitMq.h"
#include "storage/DatabaseLogger.h"
#include "storage/SqlDatabase.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using testsupport::execSql;
using testsupport::queryRows;
using testsupport::queryValue;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Fifteen sources, in the same order as the channel getters in the first test, which matches each
// channel's getSource to its position here.
const std::vector<std::string> sources = {
    "KestrineLogTable", "RecordVideoController", "StereoImageAnalyzer", "StereoImageDeepAnalyzer", "HttpHandler",
    "DataCollection",   "StaffExclusionButton",  "RabbitMQ",            "Tracking",                "Counting",
    "TofStaffExclusion", "System",               "Classifier",          "PathLog",                 "Param",
};

// A device root with the main and log databases chosen as ParamHandler does,
// the logger's tables created, every level at its default and a clock that
// the test sets.
class DatabaseLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        // Database paths registered through BasicTable are shared names, so they are cleared
        // before this test registers its own.
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        std::filesystem::create_directories(root.file("/home/pi/Kestrine"));
        mainDb = root.file("/home/pi/Kestrine/kestrine");
        logDb = root.file("/home/pi/Kestrine/kestrineLog.db");
        registry.setMainDatabase(mainDb);
        registry.setLogDatabase(logDb);
        // The first test expects every level here to be 2.
        for (auto& entry : DatabaseLogger::logLevels)
            entry.second = DatabaseLogger::defaultLevel;
        // The clock returns the atomic now, so tests move time by assigning to now.
        DatabaseLogger::setClockForTesting([this] { return now.load(); });
        Debug::getInstance().setOutputForTesting(&console, true);
        // create runs after the databases are registered so the logger's tables land in these
        // files.
        logger.create();
    }
    void TearDown() override
    {
        Debug::getInstance().setOutputForTesting(nullptr, false);
        DatabaseLogger::setClockForTesting(nullptr);
        for (auto& entry : DatabaseLogger::logLevels)
            entry.second = DatabaseLogger::defaultLevel;
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        hostKind::setDevelopmentHost(std::nullopt);
    }

    // ROWID order is insertion order, the order the logger wrote the rows in.
    Rows logRows() const { return queryRows(logDb, "SELECT * FROM kestrineLog ORDER BY ROWID;"); }
    Rows toggleRows() const { return queryRows(mainDb, "SELECT param, value FROM logToggles ORDER BY param;"); }
    std::size_t consoleLines() const
    {
        const std::string text = console.str();
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    int logCount() const { return std::stoi(queryValue(logDb, "SELECT COUNT(*) FROM kestrineLog;")); }

    // Fills the log table directly: count rows, timestamps first, first + 1, ...
    // (or all equal to first), message = row number from 0.
    void fillLog(int count, int first, bool sameTime)
    {
        // For example, fillLog(3, 10, false) inserts timestamps 10, 11, 12 with messages 0, 1, 2,
        // and sameTime gives all three 10; the base row 0 is always produced, so a count below 1
        // still inserts one row.
        execSql(logDb, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < "
                           + std::to_string(count - 1) + ") INSERT INTO kestrineLog SELECT "
                           + (sameTime ? std::to_string(first) : std::to_string(first) + " + i")
                           + ", 'Tracking', 'INFO', i FROM n;");
    }

    testsupport::TempRoot root;
    sqlDatabase::BasicTable registry;
    std::string mainDb;
    std::string logDb;
    // Starts at 1000, the timestamp in most expected rows.
    std::atomic<std::int64_t> now{1000};
    std::ostringstream console;
    DatabaseLogger logger;
};

}

TEST_F(DatabaseLoggerTest, ChannelsInSourceOrderAtDefaultLevel)
{
    LogChannel* channels[] = {
        &logger.getKestrineLogTableLog(), &logger.getRecordVideoControllerLog(), &logger.getStereoImageAnalyzerLog(),
        &logger.getStereoImageDeepAnalyzerLog(), &logger.getHttpHandlerLog(), &logger.getDataCollectionLog(),
        &logger.getStaffExclusionButtonLog(), &logger.getRabbitMQLog(), &logger.getTrackingLog(),
        &logger.getCountingLog(), &logger.getTofStaffExclusionLog(), &logger.getSystemLog(),
        &logger.getClassifierLog(), &logger.getPathLogLog(), &logger.getParamLog(),
    };
    ASSERT_EQ(sources.size(), std::size(channels));
    for (std::size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(sources[i], channels[i]->getSource());
        // Every channel starts at the default level 2.
        EXPECT_EQ(2, channels[i]->getLevel()) << sources[i];
    }
    EXPECT_EQ(sources.size(), DatabaseLogger::logLevels.size());
    EXPECT_EQ("logToggles", logger.getName());
}

TEST_F(DatabaseLoggerTest, LineGoesToConsoleAndLogTable)
{
    logger.getHttpHandlerLog().warning("camera missing");
    // Console lines take the form source::time::LEVEL::message.
    EXPECT_EQ("HttpHandler::1000::WARNING::camera missing\n", console.str());
    EXPECT_EQ((Rows{{"1000", "HttpHandler", "WARNING", "camera missing"}}), logRows());
    // The timestamp is stored as an integer, not as text.
    EXPECT_EQ("integer", queryValue(logDb, "SELECT typeof(timestamp) FROM kestrineLog;"));
}

// The sinks the program hands to the bus poster and to the watchdogs.
TEST_F(DatabaseLoggerTest, PosterDropsAndWatchdogAlertsLandOnTheirChannels)
{
    testsupport::LoopbackHttpServer bridge;
    // The bridge holds requests open, so the poster's first message stays in flight and later ones
    // pile up in its queue.
    bridge.hang();
    {
        RabbitMq::Settings settings;
        settings.url = bridge.url("/queueRabbitMQ");
        settings.timeout = std::chrono::seconds(10);
        RabbitMq poster(settings);
        poster.setWarningSink(logger.getRabbitMQLog().warningSink());
        poster.insertMessage("t", "0");
        // Waits until the first message has been taken off the queue and sent.
        ASSERT_TRUE(bridge.waitForRequests(1));
        int queued = 1;
        // Of the 110 further calls, 101 are accepted (102 with the first) and the other 9 are
        // dropped.
        for (int k = 0; k < 110; ++k)
            queued += poster.insertMessage("t", "1");
        EXPECT_EQ(9u, poster.getDroppedCount());
        EXPECT_EQ(102, queued);
        // Releasing the held request lets the poster finish before it is destroyed at the end of
        // the block.
        bridge.release();
    }
    // As the expected rows show, the health alerts are written under the StereoImageAnalyzer
    // source.
    const auto alerts = logger.healthAlerts();
    alerts.error("Camera object constructor is blocked.");
    alerts.critical("Auto exit after timeout on Camera object constructor...");
    EXPECT_EQ((Rows{{"1000", "RabbitMQ", "WARNING",
                     "Bus message queue full: 1 message(s) dropped since the last report, 1 in all"},
                    {"1000", "StereoImageAnalyzer", "ERROR", "Camera object constructor is blocked."},
                    {"1000", "StereoImageAnalyzer", "CRITICAL",
                     "Auto exit after timeout on Camera object constructor..."}}),
              logRows());
}

TEST_F(DatabaseLoggerTest, LevelGate)
{
    struct Case {
        int level;
        std::vector<std::string> written;
    };
    // A level lets through its own severity and all higher ones: 1 admits DEBUG upward and 5 only
    // CRITICAL, while 0, 6 and -1 admit nothing.
    const Case cases[] = {
        {2, {"INFO", "WARNING", "ERROR", "CRITICAL"}},
        {1, {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"}},
        {3, {"WARNING", "ERROR", "CRITICAL"}},
        {4, {"ERROR", "CRITICAL"}},
        {5, {"CRITICAL"}},
        {0, {}},
        {6, {}},
        {-1, {}},
    };
    LogChannel& counting = logger.getCountingLog();
    for (const auto& c : cases) {
        // Both the table and the console are cleared so each case counts only its own five calls.
        execSql(logDb, "DELETE FROM kestrineLog;");
        console.str("");
        DatabaseLogger::logLevels.at("Counting") = c.level;
        counting.debug("d");
        counting.info("i");
        counting.warning("w");
        counting.error("e");
        counting.critical("c");
        std::vector<std::string> stored;
        for (const auto& row : logRows())
            stored.push_back(row[2]);
        EXPECT_EQ(c.written, stored) << "level " << c.level;
        // The console must get exactly as many lines as the table gets rows.
        EXPECT_EQ(c.written.size(), consoleLines())
            << "level " << c.level;
    }
    // Other sources keep their own level.
    logger.getTrackingLog().info("still written");
    EXPECT_EQ(1u, logRows().size());
}

TEST_F(DatabaseLoggerTest, HostileMessagesAreStoredLiterally)
{
    // Quotes, statement separators, comment markers, LIKE wildcards, line breaks, an empty text,
    // UTF-8 bytes and embedded NULs must all reach the table unchanged.
    const std::vector<std::string> messages = {
        "it's",
        "'); DROP TABLE kestrineLog; --",
        "a;b",
        "-- not a comment",
        "100% of _all_ rows",
        "first line\nsecond line\r\n",
        "''''",
        "\\' OR '1'='1",
        "",
        "caf\xc3\xa9",
        std::string("before\0after", 12),
        std::string("\0", 1),
    };
    for (const auto& message : messages)
        logger.getSystemLog().error(message);
    // Compared byte for byte: a row callback sees a text only up to its first NUL.
    const Rows rows =
        queryRows(logDb, "SELECT timestamp, objectName, logLevel, hex(logMessage) FROM kestrineLog ORDER BY ROWID;");
    ASSERT_EQ(messages.size(), rows.size());
    for (std::size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ((std::vector<std::string>{"1000", "System", "ERROR", testsupport::hexText(messages[i])}), rows[i])
            << i;
    // The console line carries the whole message, the bytes after its NUL included.
    EXPECT_NE(std::string::npos, console.str().find("System::1000::ERROR::" + messages[10] + "\n"));
    // The logger wrote no row of its own, such as an error report, for any of these messages.
    EXPECT_EQ("0", queryValue(logDb, "SELECT COUNT(*) FROM kestrineLog WHERE objectName != 'System';"));
}

TEST_F(DatabaseLoggerTest, SyncTogglesMakesOneRowPerSource)
{
    // A first sync writes one row per source with its level; toggleRows sorts by param, so the
    // expected rows are sorted the same way.
    logger.syncToggles();
    Rows expected;
    for (const auto& source : sources)
        expected.push_back({source, "2"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, toggleRows());

    // Run again: nothing changes.
    logger.syncToggles();
    EXPECT_EQ(expected, toggleRows());

    // Unknown rows go (also names that need quoting), missing ones come back
    // with the level in memory, existing values stay.
    execSql(mainDb, "DELETE FROM logToggles WHERE param = 'Counting';"
                    "UPDATE logToggles SET value = '5' WHERE param = 'Tracking';"
                    "INSERT INTO logToggles VALUES('Ghost', '1'), ('x''); DELETE FROM logToggles; --', '1'), (NULL, '1');");
    DatabaseLogger::logLevels.at("Counting") = 4;
    // Counting comes back with the 4 held in memory, Tracking keeps the 5 from the table instead
    // of memory's 2, and all three unknown rows are deleted without the embedded text running.
    logger.syncToggles();
    for (auto& row : expected) {
        if (row[0] == "Counting")
            row[1] = "4";
        if (row[0] == "Tracking")
            row[1] = "5";
    }
    EXPECT_EQ(expected, toggleRows());
}

TEST_F(DatabaseLoggerTest, ReadingLevels)
{
    logger.syncToggles();
    struct Case {
        std::string source;
        const char* value;  // nullptr: SQL NULL
        int level;
        std::string console;
    };
    // Leading digits are read ("3x" gives 3), leading spaces and a plus sign are accepted, and
    // negatives are kept; a value with no digits, one past the int range, or NULL is reported and
    // leaves the level at 2. An unknown source is skipped with no report.
    const Case cases[] = {
        {"Counting", "abc", 2, "Unable to set value of Counting to abc\n"},
        {"Tracking", "3x", 3, ""},
        {"System", " +4", 4, ""},
        {"Param", "-1", -1, ""},
        {"Classifier", "", 2, "Unable to set value of Classifier to \n"},
        {"PathLog", "99999999999", 2, "Unable to set value of PathLog to 99999999999\n"},
        {"RabbitMQ", nullptr, 2, "Unable to set value of RabbitMQ to NULL\n"},
        {"Ghost", "1", 0, ""},
    };
    for (const auto& c : cases) {
        execSql(mainDb, "DELETE FROM logToggles; INSERT INTO logToggles VALUES("
                            + sqlDatabase::quote(c.source) + ","
                            + (c.value ? sqlDatabase::quote(c.value) : std::string("NULL")) + ");");
        console.str("");
        logger.readToggles();
        EXPECT_EQ(c.console, console.str()) << c.source;
        // Ghost is skipped because at() throws on a missing key.
        if (c.source != "Ghost") {
            EXPECT_EQ(c.level, DatabaseLogger::logLevels.at(c.source).load()) << c.source;
        }
    }
    // An unknown source never becomes a level entry.
    EXPECT_EQ(0u, DatabaseLogger::logLevels.count("Ghost"));

    // A level read from the table reaches the channel on its next call.
    execSql(mainDb, "DELETE FROM logToggles; INSERT INTO logToggles VALUES('Counting', '5');");
    // Counting at 5 lets only CRITICAL through.
    logger.readToggles();
    logger.getCountingLog().error("dropped");
    logger.getCountingLog().critical("kept");
    EXPECT_EQ((Rows{{"1000", "Counting", "CRITICAL", "kept"}}), logRows());

    // Several rows in one query: every row is read, an unreadable one does not stop the rest.
    execSql(mainDb, "DELETE FROM logToggles; INSERT INTO logToggles VALUES('Counting', 'x'), ('Tracking', '1');");
    logger.readToggles();
    // The unreadable 'x' leaves Counting at the 5 set above, and the next row is still read.
    EXPECT_EQ(5, DatabaseLogger::logLevels.at("Counting").load());
    EXPECT_EQ(1, DatabaseLogger::logLevels.at("Tracking").load());
}

TEST_F(DatabaseLoggerTest, PruneThresholds)
{
    // 3000 rows: no pruning; the note is a debug line of the logger's own channel.
    fillLog(3000, 1, false);
    // 3000 rows is not above the limit, so nothing is removed; the note is a DEBUG line, so it is
    // hidden at level 2.
    logger.prune();
    EXPECT_EQ(3000, logCount());
    EXPECT_EQ("", console.str());
    DatabaseLogger::logLevels.at("KestrineLogTable") = 1;
    // At level 1 the note is both printed and stored, so the table grows to 3001.
    logger.prune();
    EXPECT_EQ(3001, logCount());
    EXPECT_EQ("KestrineLogTable::1000::DEBUG::Log clearing is not required\n", console.str());

    // 3001 rows: the newest 2000 stay, then the logger's own line.
    execSql(logDb, "DELETE FROM kestrineLog;");
    fillLog(3001, 1, false);
    now = 5000;
    console.str("");
    // Timestamps 1..3001 are cut to the newest 2000 (1002..3001), and the logger's own INFO line,
    // stamped with the current time, makes 2001.
    logger.prune();
    EXPECT_EQ(2001, logCount());
    EXPECT_EQ("1002", queryValue(logDb, "SELECT MIN(timestamp) FROM kestrineLog WHERE objectName = 'Tracking';"));
    EXPECT_EQ("3001", queryValue(logDb, "SELECT MAX(timestamp) FROM kestrineLog WHERE objectName = 'Tracking';"));
    EXPECT_EQ((std::vector<std::string>{"5000", "KestrineLogTable", "INFO", "Cleared historical logs (Exceeded 3000 row limit)"}),
              logRows().back());
    EXPECT_EQ("KestrineLogTable::5000::INFO::Cleared historical logs (Exceeded 3000 row limit)\n", console.str());
}

TEST_F(DatabaseLoggerTest, RowsArePrunedWhileRunning)
{
    // Start-up's prune restarts the running check; then 3000 rows are there.
    logger.prune();
    fillLog(3000, 1, false);
    now = 10000;
    const auto write = [&](int i) { logger.getHttpHandlerLog().info("Received request: /" + std::to_string(i)); };
    for (int i = 1; i < DatabaseLogger::pruneCheckInterval; ++i)
        write(i);
    EXPECT_EQ(3000 + DatabaseLogger::pruneCheckInterval - 1, logCount());
    // The check comes with the interval's last row: the newest 2000 stay.
    write(static_cast<int>(DatabaseLogger::pruneCheckInterval));
    EXPECT_EQ(2000, logCount());
    EXPECT_EQ("Received request: /" + std::to_string(DatabaseLogger::pruneCheckInterval), logRows().back()[3]);
    EXPECT_EQ(std::to_string(DatabaseLogger::pruneCheckInterval),
              queryValue(logDb, "SELECT COUNT(*) FROM kestrineLog WHERE objectName = 'HttpHandler';"));

    // Below the threshold a check deletes nothing.
    for (int i = 0; i < DatabaseLogger::pruneCheckInterval; ++i)
        write(i);
    EXPECT_EQ(2000 + DatabaseLogger::pruneCheckInterval, logCount());
}

TEST_F(DatabaseLoggerTest, PruneKeepsLatestRowsOfOneSecond)
{
    // All 3001 rows share one timestamp, so which rows are kept falls to insertion order.
    fillLog(3001, 7, true);
    logger.prune();
    EXPECT_EQ(2001, logCount());
    // Row numbers 0..3000 were inserted in order; the last 2000 are kept.
    EXPECT_EQ("1001", queryValue(logDb, "SELECT MIN(CAST(logMessage AS INTEGER)) FROM kestrineLog WHERE objectName = 'Tracking';"));
}

TEST_F(DatabaseLoggerTest, ConcurrentWritersLoseNothingAndKeepOrder)
{
    std::atomic<std::int64_t> tick{0};
    // Each clock call returns the next tick, so rows read in ROWID order must carry 1..100 in
    // sequence; that holds only if taking the time and inserting happen as one step under
    // contention.
    DatabaseLogger::setClockForTesting([&tick] { return ++tick; });
    constexpr int threads = 4;
    constexpr int perThread = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([this, t] {
            for (int i = 0; i < perThread; ++i)
                logger.getTrackingLog().info("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& worker : workers)
        worker.join();

    const Rows rows = logRows();
    ASSERT_EQ(static_cast<std::size_t>(threads * perThread), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(std::to_string(i + 1), rows[i][0]);  // written in the order the times were taken
    EXPECT_EQ(static_cast<std::size_t>(threads * perThread), consoleLines());
}

TEST_F(DatabaseLoggerTest, DevelopmentHostPrintsButStoresNothing)
{
    hostKind::setDevelopmentHost(true);
    logger.getParamLog().info("on a laptop");
    EXPECT_EQ("Param::1000::INFO::on a laptop\n", console.str());
    hostKind::setDevelopmentHost(false);
    EXPECT_EQ(0, logCount());
}

TEST_F(DatabaseLoggerTest, MissingLogDatabaseIsReportedAndLoggingGoesOn)
{
    // A new BasicTable points the shared log database at a folder that does not exist, and the
    // existing logger then writes to that path.
    sqlDatabase::BasicTable::resetSharedNamesForTesting();
    sqlDatabase::BasicTable other;
    other.setLogDatabase(root.file("/no/such/folder/kestrineLog.db"));
    logger.getSystemLog().critical("disk gone");
    // The console line still comes first, followed by the SQLite error, and the call returns
    // normally.
    EXPECT_EQ(0u, console.str().find("System::1000::CRITICAL::disk gone\n")) << console.str();
    EXPECT_NE(std::string::npos, console.str().find("unable to open database file")) << console.str();
}
