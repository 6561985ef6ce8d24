/*
 * Tests the occupancy count table in its own database file, which is registered through
 * BasicTable's shared names. Creating the table twice leaves the table and its rows as they were,
 * with six typed columns. Prune deletes rows older than thirty days before the current UTC
 * midnight and compacts the file even when nothing is deleted. An insert made before the table
 * exists loses only that row. The table reads its time through a lambda over the fixture's now.
 */
#include <gtest/gtest.h>

#include "storage/BasicTable.h"
#include "storage/OccupancyCountTable.h"
#include "tests/support/TempRoot.h"
#include "util/HostKind.h"

using testsupport::execSql;
using testsupport::queryRows;
using testsupport::queryValue;
using Rows = std::vector<std::vector<std::string>>;

namespace {

class OccupancyCountTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        // The registered names are static, so they are reset before registering, or an earlier
        // test's database path would leak in.
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        registry.setOccupancyCountDatabase(database);
    }
    void TearDown() override
    {
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        hostKind::setDevelopmentHost(std::nullopt);
    }

    Rows rows() const { return queryRows(database, "SELECT * FROM occupancyCount ORDER BY Timestamp;"); }

    testsupport::TempRoot root;
    const std::string database = root.path() + "/occupancyCount.db";
    sqlDatabase::BasicTable registry;
    std::time_t now = 0;
    // The lambda reads now at each call, so a test can move the clock after the table is built.
    OccupancyCountTable table{[this] { return now; }};
};

}

TEST_F(OccupancyCountTableTest, CreateInsertAndCreateAgain)
{
    table.create();
    table.insert(1000, 2, 11, 5, 1, 1);
    table.create();
    EXPECT_EQ((Rows{{"1000", "2", "11", "5", "1", "1"}}), rows()) << "a second create changed the table";
    EXPECT_EQ((Rows{{"Timestamp", "DATETIME"}, {"RoiId", "INTEGER"}, {"CombineObjectTypeId", "INTEGER"},
                    {"ObjectCount", "INTEGER"}, {"OccupancyTypeId", "INTEGER"}, {"ObjectCountUnit", "INTEGER"}}),
              queryRows(database, "SELECT name, type FROM pragma_table_info('occupancyCount');"));
    EXPECT_EQ("OccupancyCount", table.getName());
}

TEST_F(OccupancyCountTableTest, PruneKeepsThirtyDaysBeforeTodaysUtcMidnight)
{
    const long long midnight = 1714521600;  // 2024-05-01 00:00:00 UTC
    // 2592000 seconds is 30 days of 86400 seconds each.
    const long long cut = midnight - 2592000;
    struct Case {
        long long now;
        long long expectedCutoff;
    };
    // Any time within one UTC day gives the same cutoff; one second before midnight belongs to the
    // day before, so its cutoff is one day earlier.
    for (const auto& c : std::vector<Case>{{midnight, cut}, {midnight + 1, cut}, {midnight + 86399, cut},
                                           {midnight + 86400, cut + 86400}, {midnight - 1, cut - 86400}})
        EXPECT_EQ(c.expectedCutoff, OccupancyCountTable::cutoff(c.now)) << c.now;

    table.create();
    // At midnight + 43210 the cutoff is cut, so prune removes cut - 86400 and cut - 1 and keeps
    // cut, cut + 1 and midnight + 5.
    for (long long stamp : {cut - 86400, cut - 1, cut, cut + 1, midnight + 5})
        table.insert(static_cast<long>(stamp), 1, 11, 3, 1, 1);
    now = static_cast<std::time_t>(midnight + 43210);
    table.prune();
    const auto left = rows();
    ASSERT_EQ(3u, left.size());
    EXPECT_EQ(std::to_string(cut), left[0][0]) << "a row stamped exactly at the cutoff stays";
    EXPECT_EQ(std::to_string(cut + 1), left[1][0]);
    EXPECT_EQ(std::to_string(midnight + 5), left[2][0]);
}

TEST_F(OccupancyCountTableTest, PruneCompactsFileEvenWhenNothingIsDeleted)
{
    table.create();
    std::string script = "BEGIN;";
    for (int k = 0; k < 2000; ++k)
        script += "INSERT INTO occupancyCount VALUES(" + std::to_string(2000000000 + k) + ",1,11,1,1,1);";
    script += "COMMIT; DELETE FROM occupancyCount;";
    // 2000 rows written in one transaction and then deleted leave free pages, which the non-zero
    // freelist_count confirms before prune runs.
    execSql(database, script);
    ASSERT_NE("0", queryValue(database, "PRAGMA freelist_count;"));
    now = 1714521600;
    table.prune();
    // The table is already empty, so only a vacuum can bring freelist_count to 0.
    EXPECT_EQ("0", queryValue(database, "PRAGMA freelist_count;")) << "no VACUUM after the delete";
    EXPECT_TRUE(rows().empty());
}

TEST_F(OccupancyCountTableTest, InsertWithoutTableLosesOnlyThatRow)
{
    table.insert(1000, 2, 11, 5, 1, 1);
    // An insert does not create a missing table; its row is lost, and a later insert after create
    // still works.
    EXPECT_EQ("0", queryValue(database, "SELECT count(*) FROM sqlite_master WHERE name = 'occupancyCount';"));
    table.create();
    table.insert(1060, 2, 11, 6, 1, 1);
    EXPECT_EQ((Rows{{"1060", "2", "11", "6", "1", "1"}}), rows());
}
