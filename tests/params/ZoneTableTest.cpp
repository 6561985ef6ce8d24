/*
 * Checks ZoneTable reading the multi-zone SQLite database into its static list of ZoneParam rows.
 * It covers the create statement and columns, per-column parsing with rejection reports, lookup of
 * columns by name, and a missing table. It also covers the split between the static list refreshed
 * by every readTable and the shared copies that only copyStaticToNotStaticMember followed by
 * initZoneSharedPtr replace. SetUp and TearDown both clear the static list and the shared names
 * because that state outlives each test, and SetUp points the registry at a database under the
 * temporary root.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "params/ZoneTable.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using sqlDatabase::ZoneParamPtr;
using sqlDatabase::ZoneTable;
using namespace sqlDatabase::ParamTableElement;

namespace {

class ZoneTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        // Debug output is captured in console so that tests can search it for logged messages.
        Debug::getInstance().setOutputForTesting(&console, true);
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        std::filesystem::create_directories(root.file("/home/pi/Kestrine"));
        db = root.file("/home/pi/Kestrine/multiZone.db");
        registry.setMultiZoneDatabase(db);
        ZoneTable::clearZoneParamList();
    }
    void TearDown() override
    {
        ZoneTable::clearZoneParamList();
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    // A row of the created table: cameraId, zone, inLine3D; every other column empty.
    void putRow(const std::string& cameraId, const std::string& zone, const std::string& inLine3D = "")
    {
        // Quotes an SQL text literal by doubling each single quote, so door'1 becomes 'door''1'.
        const auto q = [](const std::string& text) {
            std::string out = "'";
            for (char c : text)
                out += c == '\'' ? std::string("''") : std::string(1, c);
            return out + "'";
        };
        // The fourteen values follow the column order: inLine is always '1,2|3,4' and every column
        // except cameraId, zone and inLine3D is empty.
        testsupport::execSql(db, "INSERT INTO ZoneTable VALUES (" + q(cameraId) + ", " + q(zone) + ", '', '1,2|3,4', " +
                                     q(inLine3D) + ", '', '', '', '', '', '', '', '', '');");
    }

    std::ostringstream console;
    testsupport::TempRoot root;
    std::string db;
    sqlDatabase::BasicTable registry;
    ZoneTable table;
};

}

TEST_F(ZoneTableTest, CreatesTheTableWithItsColumns)
{
    // Fourteen varchar columns, each not null, which the literal rows inserted below must fill in
    // this order.
    EXPECT_EQ("CREATE TABLE IF NOT EXISTS ZoneTable (cameraId varchar(255) not null, zone varchar(255) not null, "
              "uTurnZone varchar(255) not null, inLine varchar(255) not null, inLine3D varchar(255) not null, "
              "outLine varchar(255) not null, outLine3D varchar(255) not null, exclusionLine varchar(255) not null, "
              "areaCountingZone varchar(255) not null, staffExclusionZone varchar(255) not null, "
              "queueCounterZone varchar(255) not null, queueHeadZone varchar(255) not null, "
              "crossQueueParent varchar(255) not null, crossQueueChild varchar(255) not null);",
              table.createStatement());
    EXPECT_EQ(0, table.create());
    // IF NOT EXISTS makes a second create succeed without touching the table.
    EXPECT_EQ(0, table.create()) << "a second start keeps the table";
    const auto columns = testsupport::queryRows(db, "PRAGMA table_info(ZoneTable);");
    ASSERT_EQ(ZoneParam::columnNames.size(), columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        std::string lower = columns[i].at(1);
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_EQ(ZoneParam::columnNames[i], lower);
    }
}

TEST_F(ZoneTableTest, RowsBecomeRegionsFirstIdentifierWins)
{
    table.create();
    EXPECT_EQ(0, table.readTable());
    EXPECT_TRUE(ZoneTable::getZoneParamList().empty()) << "an empty table";

    // The spaces around the first identifier are trimmed, so the second row repeats it and is
    // dropped, while "A" and "a" stay distinct: four rows become three.
    putRow(" door'1 ", "0,0|159,0|159,119|0,119", "-1.5,2.25|3,4");
    putRow("door'1", "1,1|2,2|3,3");
    putRow("A", "");
    putRow("a", "5,5|6,6|7,7", "1e6,-1e6");
    table.readTable();
    const auto rows = ZoneTable::getZoneParamList();
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("door'1", rows[0]->getCameraId());
    EXPECT_EQ((PointList{{0, 0}, {159, 0}, {159, 119}, {0, 119}}), rows[0]->getZone())
        << "the first row of an identifier wins";
    EXPECT_EQ((FloatPointList{{-1.5f, 2.25f}, {3, 4}}), rows[0]->getInLine3D());
    // Comes from the fixed inLine value that putRow writes in every row.
    EXPECT_EQ((PointList{{1, 2}, {3, 4}}), rows[0]->getInLine());
    EXPECT_TRUE(rows[0]->getOutLine().empty());
    EXPECT_EQ("A", rows[1]->getCameraId());
    EXPECT_TRUE(rows[1]->getZone().empty());
    EXPECT_EQ("a", rows[2]->getCameraId()) << "identifiers compare with case";
    EXPECT_EQ((FloatPointList{{1e6f, -1e6f}}), rows[2]->getInLine3D()) << "floor lines are unbounded";
    EXPECT_TRUE(rows[2]->getMultiTrackZones().empty());
    // No "exec:" message in the log means no SQL error was reported.
    EXPECT_EQ(std::string::npos, console.str().find("exec:")) << console.str();
}

// Each bad column is left out, but its row is kept and reported once through the setReport
// callback, with the exception text logged to console.
TEST_F(ZoneTableTest, BadColumnAffectsThatColumnOnlyAndIsReported)
{
    table.create();
    std::vector<std::string> reported;
    table.setReport([&reported](const std::string& line) { reported.push_back(line); });
    // On the 160 x 120 grid, x = 160 and y = 120 are out of range, and "1,x" cannot be parsed as a
    // number.
    testsupport::execSql(db, "INSERT INTO ZoneTable VALUES ('x out of grid', '160,5|1,1', '', '1,60|159,60', '', '', "
                             "'', '', '', '', '', '', '', '');"
                             "INSERT INTO ZoneTable VALUES ('y out of grid', '5,120', '', '', '', '159,60|1,60', "
                             "'', '', '', '', '', '', '', '');"
                             "INSERT INTO ZoneTable VALUES ('not a number', '1,1|2,2|3,3', '', '', '', '', '', "
                             "'1,x', '', '', '', '', '', '');");
    putRow("good", "5,5|6,6");
    table.readTable();
    const auto rows = ZoneTable::getZoneParamList();
    ASSERT_EQ(4u, rows.size()) << "every region stays";
    EXPECT_EQ((PointList{{1, 60}, {159, 60}}), rows[0]->getInLine()) << "the other columns are read";
    EXPECT_EQ((PointList{{159, 60}, {1, 60}}), rows[1]->getOutLine());
    EXPECT_EQ((PointList{{1, 1}, {2, 2}, {3, 3}}), rows[2]->getZone());
    EXPECT_EQ((PointList{{5, 5}, {6, 6}}), rows[3]->getZone());

    const std::vector<std::string> expected{
        "ZoneTable: row \"x out of grid\" kept, its column zone \"160,5|1,1\" was not accepted",
        "ZoneTable: row \"y out of grid\" kept, its column zone \"5,120\" was not accepted",
        "ZoneTable: row \"not a number\" kept, its column exclusionLine \"1,x\" was not accepted",
    };
    EXPECT_EQ(expected, reported) << "the log hears of each rejected column";
    const std::string console = this->console.str();
    EXPECT_NE(std::string::npos, console.find("Out of range: Invalid range in param: update\n"
                                              " > Affected row has: \"zone\", \"160,5|1,1\"\n"));
    EXPECT_NE(std::string::npos, console.find("Invalid argument: stoi in param: update\n"));
}

// The table is created by hand so that columns must be found by name rather than by position.
TEST_F(ZoneTableTest, ColumnsAreFoundByName)
{
    // Columns reordered, one extra, one missing, and no NOT NULL constraints.
    testsupport::execSql(db, "CREATE TABLE ZoneTable (note TEXT, zone TEXT, outLine3D TEXT, cameraId TEXT, inLine TEXT);"
                             "INSERT INTO ZoneTable VALUES ('anything', '1,1|2,2', '0.5,0.5', 'reordered', '3,3|4,4');"
                             "INSERT INTO ZoneTable VALUES ('x', NULL, '', 'null zone', '');"
                             "INSERT INTO ZoneTable VALUES (NULL, '', '', 'null extra', '');");
    table.readTable();
    const auto rows = ZoneTable::getZoneParamList();
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("reordered", rows[0]->getCameraId());
    EXPECT_EQ((PointList{{1, 1}, {2, 2}}), rows[0]->getZone());
    EXPECT_EQ((PointList{{3, 3}, {4, 4}}), rows[0]->getInLine());
    EXPECT_EQ((FloatPointList{{0.5f, 0.5f}}), rows[0]->getOutLine3D());
    EXPECT_EQ("null zone", rows[1]->getCameraId()) << "a NULL column leaves the rest of the row";
    EXPECT_TRUE(rows[1]->getZone().empty());
    EXPECT_EQ("null extra", rows[2]->getCameraId()) << "a NULL in an unknown column does not matter";
    EXPECT_NE(std::string::npos, console.str().find("ZoneTable: row \"null zone\" kept, its column zone NULL"))
        << console.str();
}

// After the table is dropped, readTable fails and empties the list instead of keeping the old
// rows.
TEST_F(ZoneTableTest, MissingTableLeavesNoRegions)
{
    table.create();
    putRow("one", "");
    table.readTable();
    ASSERT_EQ(1u, ZoneTable::getZoneParamList().size());
    testsupport::execSql(db, "DROP TABLE ZoneTable;");
    EXPECT_NE(0, table.readTable());
    EXPECT_TRUE(ZoneTable::getZoneParamList().empty());
}

TEST_F(ZoneTableTest, LightReadKeepsTheSharedCopiesOfTheLastFullRefresh)
{
    table.create();
    putRow("one", "1,1|2,2|3,3");
    // Full refresh.
    table.readTable();
    // copyStaticToNotStaticMember and then initZoneSharedPtr make the shared copies; the check
    // below shows they are distinct objects from the read rows.
    table.copyStaticToNotStaticMember();
    table.initZoneSharedPtr();
    ASSERT_EQ(1u, table.getZoneSharedPtrList().size());
    const ZoneParamPtr held = table.getZoneSharedPtrList().front();
    EXPECT_NE(held.get(), ZoneTable::getZoneParamList().front().get()) << "shared copies, not the read rows";

    // Light refresh after a zone change.
    testsupport::execSql(db, "DELETE FROM ZoneTable;");
    putRow("two", "4,4|5,5|6,6");
    putRow("three", "");
    // A plain readTable refreshes only the static list; the shared and not-static lists still hold
    // "one".
    table.readTable();
    EXPECT_EQ(2u, ZoneTable::getZoneParamList().size());
    ASSERT_EQ(1u, table.getZoneSharedPtrList().size());
    EXPECT_EQ("one", table.getZoneSharedPtrList().front()->getCameraId());
    ASSERT_EQ(1u, table.getNotStaticZoneParamList().size());
    EXPECT_EQ("one", table.getNotStaticZoneParamList().front()->getCameraId()) << "the earlier rows stay valid";

    // The next full refresh replaces the copies; a reader's copy survives it.
    table.copyStaticToNotStaticMember();
    table.initZoneSharedPtr();
    EXPECT_EQ(2u, table.getZoneSharedPtrList().size());
    EXPECT_EQ("one", held->getCameraId());
    EXPECT_EQ((PointList{{1, 1}, {2, 2}, {3, 3}}), held->getZone());
}
