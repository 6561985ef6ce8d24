/*
 * Tests the human-detection and brightness-detection log tables, which share the DetectionLogTable
 * base. Each table has a name, a log table name, prune limits, a static insertStatement builder,
 * insert, create and prune. create also brings older files up to the current columns, and prune
 * keeps the newest rows by timestamp. The fixture registers both database paths in a temporary
 * root, and each test calls create before it inserts or prunes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

#include "storage/BrightnessDetectLogTable.h"
#include "storage/HumanDetectLogTable.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using sqlDatabase::BrightnessDetectLogTable;
using sqlDatabase::DetectionLogTable;
using sqlDatabase::HumanDetectLogTable;
using testsupport::execSql;
using testsupport::queryRows;
using testsupport::queryValue;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Both log databases in a temporary root, registered as ParamHandler does.
class DetectionLogTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        std::filesystem::create_directories(root.file("/home/pi/Kestrine"));
        registry.setHumanDetectLogDatabase(humanDb);
        registry.setBrightnessDetectLogDatabase(brightnessDb);
        Debug::getInstance().setOutputForTesting(&console, true);
    }
    void TearDown() override
    {
        Debug::getInstance().setOutputForTesting(nullptr, false);
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        hostKind::setDevelopmentHost(std::nullopt);
    }

    // table_info gives one row per column in table order, and its second field is the column name.
    static std::vector<std::string> columns(const std::string& database, const std::string& table)
    {
        std::vector<std::string> names;
        for (const auto& row : queryRows(database, "PRAGMA table_info(" + table + ");"))
            names.push_back(row[1]);
        return names;
    }
    std::size_t consoleCount(const std::string& text) const
    {
        const std::string all = console.str();
        std::size_t count = 0;
        // The search steps one character past each match, so overlapping matches are counted too.
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++count;
        return count;
    }

    testsupport::TempRoot root;
    sqlDatabase::BasicTable registry;
    // root is declared earlier, so it exists when these paths are built.
    const std::string humanDb = root.file("/home/pi/Kestrine/humanDetectLog.db");
    const std::string brightnessDb = root.file("/home/pi/Kestrine/brightnessDetectLog.db");
    std::ostringstream console;
    HumanDetectLogTable human;
    BrightnessDetectLogTable brightness;
};

const std::vector<std::string> humanColumns = {
    "timestamp",     "humanInCount",    "nonHumanInCount",     "humanOutCount",        "nonHumanOutCount",
    "humanNoCount",  "nonHumanNoCount", "unclassifiedInCount", "unclassifiedOutCount", "unclassifiedNoCount"};

}

TEST_F(DetectionLogTableTest, NamesAndLimits)
{
    EXPECT_EQ("HumanDetectLog", human.getName());
    EXPECT_EQ("humanDetectLog", HumanDetectLogTable::logTableName);
    // Human rows are pruned above 2000 down to 1000; brightness rows above 4000 down to 3000.
    EXPECT_EQ(2000, human.getPruneAbove());
    EXPECT_EQ(1000, human.getKeepRows());
    EXPECT_EQ("BrightnessDetectLog", brightness.getName());
    EXPECT_EQ("brightnessDetectLog", BrightnessDetectLogTable::logTableName);
    EXPECT_EQ(4000, brightness.getPruneAbove());
    EXPECT_EQ(3000, brightness.getKeepRows());
}

TEST_F(DetectionLogTableTest, ExactInsertsAndTheirRows)
{
    human.create();
    brightness.create();
    EXPECT_EQ("INSERT INTO humanDetectLog VALUES(1100,3,1,2,0,0,0,0,0,0);",
              HumanDetectLogTable::insertStatement(1100, 3, 1, 2, 0, 0, 0, 0, 0, 0));
    // Floats are written with six decimals, so 0.452F becomes 0.452000.
    EXPECT_EQ("INSERT INTO brightnessDetectLog VALUES(1010,120,118,115,0.452000,0.120000,3.500000,0.800000,1,0);",
              BrightnessDetectLogTable::insertStatement(1010, 120, 118, 115, 0.452F, 0.12F, 3.5F, 0.8F, 1, 0));

    human.insert(1100, 3, 1, 2, 0, 5, 6, 7, 8, 9);
    // The stored REAL reads back in short form, so 0.1F comes back as "0.1".
    brightness.insert(1010, 120, 118, 115, 0.1F, 0.12F, 3.5F, 0.8F, 1, 0);
    // A value that is not finite keeps its row.
    brightness.insert(1040, 1, 2, 3, std::numeric_limits<float>::quiet_NaN(), -INFINITY, 1.0F, 2.0F, 4, 5);

    EXPECT_EQ((Rows{{"1100", "3", "1", "2", "0", "5", "6", "7", "8", "9"}}),
              queryRows(humanDb, "SELECT * FROM humanDetectLog;"));
    // Whole-number floats in these columns read back as "1.0" and "2.0".
    EXPECT_EQ((Rows{{"1010", "120", "118", "115", "0.1", "0.12", "3.5", "0.8", "1", "0"},
                    {"1040", "1", "2", "3", "NULL", "NULL", "1.0", "2.0", "4", "5"}}),
              queryRows(brightnessDb, "SELECT * FROM brightnessDetectLog ORDER BY timestamp;"));
    EXPECT_EQ("integer", queryValue(brightnessDb, "SELECT typeof(timestamp) FROM brightnessDetectLog LIMIT 1;"));
}

TEST_F(DetectionLogTableTest, HumanTableGainsItsColumnsOnFreshAndOlderFiles)
{
    human.create();
    EXPECT_EQ(humanColumns, columns(humanDb, "humanDetectLog"));
    EXPECT_EQ(0u, consoleCount("duplicate column name"));
    // On a fresh file no column is added twice; a later create tries again to add the three
    // unclassified columns and reports each one as a duplicate.
    human.create();
    EXPECT_EQ(humanColumns, columns(humanDb, "humanDetectLog"));
    EXPECT_EQ(3u, consoleCount("duplicate column name")) << "every later start reports the three columns";

    execSql(humanDb, "DROP TABLE humanDetectLog; CREATE TABLE humanDetectLog (timestamp DATETIME, humanInCount INTEGER, "
                     "nonHumanInCount INTEGER, humanOutCount INTEGER, nonHumanOutCount INTEGER, humanNoCount INTEGER, "
                     "nonHumanNoCount INTEGER); INSERT INTO humanDetectLog VALUES (900, 1, 2, 3, 4, 5, 6);");
    // The older seven-column table gains the three columns, and its existing row gets NULL in each
    // of them.
    human.create();
    EXPECT_EQ(humanColumns, columns(humanDb, "humanDetectLog"));
    human.insert(1200, 1, 1, 1, 1, 1, 1, 2, 3, 4);
    EXPECT_EQ((Rows{{"900", "NULL", "NULL", "NULL"}, {"1200", "2", "3", "4"}}),
              queryRows(humanDb, "SELECT timestamp, unclassifiedInCount, unclassifiedOutCount, unclassifiedNoCount "
                                 "FROM humanDetectLog ORDER BY timestamp;"));
}

TEST_F(DetectionLogTableTest, PruneKeepsTheNewestRowsOnlyAboveTheLimit)
{
    human.create();
    brightness.create();
    struct Case {
        DetectionLogTable* table;
        const std::string* database;
        int rows;
        int rowsAfter;
    };
    // Cases at and one past each limit, plus an empty table: for example, 2001 human rows with
    // timestamps 1..2001 keep the newest 1000, so the smallest timestamp left is 2001 - 1000 + 1 =
    // 1002.
    const Case cases[] = {
        {&human, &humanDb, 0, 0},
        {&human, &humanDb, 2000, 2000},
        {&human, &humanDb, 2001, 1000},
        {&brightness, &brightnessDb, 4000, 4000},
        {&brightness, &brightnessDb, 4001, 3000},
    };
    for (const Case& c : cases) {
        const std::string& table = c.table->getTableName();
        SCOPED_TRACE(table + " with " + std::to_string(c.rows) + " rows");
        // VACUUM after the delete empties the freelist, so each case starts with none.
        execSql(*c.database, "DELETE FROM " + table + "; VACUUM;");
        if (c.rows > 0) {
            // Timestamps 1 .. rows, inserted newest first so row order and time order differ.
            execSql(*c.database, "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(c.rows) +
                                     " UNION ALL SELECT i - 1 FROM n WHERE i > 1) INSERT INTO " + table +
                                     " (timestamp) SELECT i FROM n;");
        }
        c.table->prune();
        EXPECT_EQ(std::to_string(c.rowsAfter), queryValue(*c.database, "SELECT COUNT(*) FROM " + table + ";"));
        if (c.rowsAfter > 0) {
            EXPECT_EQ(std::to_string(c.rows - c.rowsAfter + 1),
                      queryValue(*c.database, "SELECT MIN(timestamp) FROM " + table + ";"));
        }
        // Even when nothing is cut, the freelist must be empty after prune.
        EXPECT_EQ("0", queryValue(*c.database, "PRAGMA freelist_count;")) << "a cut table is vacuumed";
    }
}
