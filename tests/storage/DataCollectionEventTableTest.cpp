/*
 * Tests the table of on/off switches for data-collection features. Before each test the fixture
 * resets the switch state that all instances share, creates the table in a fresh database file and
 * sends debug output to a string, so reports can be checked. syncFlags makes the rows match the
 * seven known flags. read loads row values into the shared state. update writes one switch to both
 * the table and memory. Each test calls syncFlags before it changes rows.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "storage/DataCollectionEventTable.h"
#include "storage/SqlDatabase.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

namespace {

class DataCollectionEventTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A development host is forced off so the code under test behaves as on a device; TearDown
        // hands the choice back with nullopt.
        hostKind::setDevelopmentHost(false);
        Debug::getInstance().setOutputForTesting(&console, true);
        // Switch state is static and outlives any one table object, so it is cleared here and
        // again in TearDown to keep one test's switches from reaching the next.
        DataCollectionEventTable::resetForTesting();
        // exec returns 0 when the statement succeeds; the test stops here if the table cannot be
        // created.
        ASSERT_EQ(0, sqlDatabase::exec(db.path(), table.createStatement()));
    }
    void TearDown() override
    {
        DataCollectionEventTable::resetForTesting();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    // Rows are keyed by flag, so a duplicated flag would show once, with the value of the last row
    // read, and size() counts distinct flags.
    std::map<std::string, std::string> stored() const
    {
        std::map<std::string, std::string> rows;
        for (const auto& row : testsupport::queryRows(db.path(), "SELECT flag, value FROM datacollectionevent;"))
            rows[row.at(0)] = row.at(1);
        return rows;
    }

    // Members are built in declaration order, and db needs root to exist first.
    testsupport::TempRoot root;
    testsupport::ParamDatabase db{root};
    DataCollectionEventTable table;
    std::ostringstream console;
};

}

TEST_F(DataCollectionEventTableTest, SyncCreatesTheSevenSwitchesOffAndKeepsExistingRows)
{
    EXPECT_EQ("CREATE TABLE IF NOT EXISTS datacollectionevent (flag TEXT, value TEXT);", table.createStatement());
    table.syncFlags();
    auto rows = stored();
    ASSERT_EQ(7u, rows.size());
    for (const auto& flag : DataCollectionEventTable::knownFlags())
        EXPECT_EQ("0", rows.at(flag)) << flag;

    // Sets one known switch, then adds an unknown feature and a flag whose name holds a quote and
    // SQL text; the second sync must delete both without running that text.
    testsupport::execSql(db.path(), "UPDATE datacollectionevent SET value = '1' WHERE flag = 'PeriodicImageSnapshot';"
                                    "INSERT INTO datacollectionevent VALUES ('RetiredFeature', '1');"
                                    "INSERT INTO datacollectionevent VALUES ('x'') OR 1=1 --', '1');");
    table.syncFlags();
    rows = stored();
    EXPECT_EQ(7u, rows.size()) << "rows of unknown features are deleted";
    EXPECT_EQ("1", rows.at("PeriodicImageSnapshot")) << "a switch set in the table survives a restart";
    // A failing statement would print a line containing "exec:" to the captured console.
    EXPECT_EQ(std::string::npos, console.str().find("exec:")) << console.str();
}

TEST_F(DataCollectionEventTableTest, ReadSetsKnownSwitchesAndReportsUnreadableValues)
{
    table.syncFlags();
    testsupport::execSql(db.path(),
                         "UPDATE datacollectionevent SET value = '2' WHERE flag = 'PathMapImageGenerator';"
                         "UPDATE datacollectionevent SET value = 'abc' WHERE flag = 'PeriodicImageSnapshot';"
                         "UPDATE datacollectionevent SET value = NULL WHERE flag = 'DepthMapDetectionImageSnapshot';"
                         "INSERT INTO datacollectionevent VALUES ('Unknown', '1');");
    // The table already holds a '2', but memory changes only when read runs.
    EXPECT_FALSE(DataCollectionEventTable::anyOn());
    EXPECT_EQ(0, table.read());
    // Any readable nonzero value counts as on: '2' switches this flag on.
    EXPECT_TRUE(DataCollectionEventTable::isOn("PathMapImageGenerator"));
    EXPECT_FALSE(DataCollectionEventTable::isOn("PeriodicImageSnapshot"));
    // Rows whose flag is not known are not loaded into memory.
    EXPECT_FALSE(DataCollectionEventTable::isOn("Unknown"));
    EXPECT_TRUE(DataCollectionEventTable::anyOn());
    EXPECT_EQ(7u, DataCollectionEventTable::getFlags().size());
    const std::string report = console.str();
    EXPECT_NE(std::string::npos, report.find("Unable to set value of PeriodicImageSnapshot to abc\n"));
    EXPECT_NE(std::string::npos, report.find("Unable to set value of DepthMapDetectionImageSnapshot to \n"));
    // Only the two unreadable values produce report lines; the '2' and the unknown row add none.
    EXPECT_EQ(2, std::count(report.begin(), report.end(), '\n')) << report;
}

TEST_F(DataCollectionEventTableTest, UpdateSwitchesTableAndMemoryAtOnce)
{
    table.syncFlags();
    // update takes an integer here and a bool below; 1 and false map to stored "1" and "0".
    table.update("FlickeringDetectionRawImageSnapshot", 1);
    EXPECT_TRUE(DataCollectionEventTable::isOn("FlickeringDetectionRawImageSnapshot"));
    EXPECT_EQ("1", stored().at("FlickeringDetectionRawImageSnapshot"));

    table.update("FlickeringDetectionRawImageSnapshot", false);
    EXPECT_FALSE(DataCollectionEventTable::isOn("FlickeringDetectionRawImageSnapshot"));
    EXPECT_EQ("0", stored().at("FlickeringDetectionRawImageSnapshot"));

    // The name matches no row, so the table keeps its seven rows intact, while the in-memory
    // switch for that name is still set.
    table.update("Name'; DROP TABLE datacollectionevent; --", 1);
    EXPECT_EQ(7u, stored().size()) << "a quote in the name stays inside the literal";
    EXPECT_TRUE(DataCollectionEventTable::isOn("Name'; DROP TABLE datacollectionevent; --"));
}
