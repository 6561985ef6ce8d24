/*
 * Checks that the camera table's company code and camera name are read by column name into shared
 * static values. It also checks that empty columns become NA with a console report, that the last
 * row wins, and that a failed read keeps the earlier values. The last test checks that each start
 * appends one row to the startup table, stamped by an injected clock. SetUp routes debug output
 * into a string stream and resets the shared identity, so every test starts from empty values;
 * TearDown undoes both.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "storage/DeviceTable.h"
#include "storage/StartupTable.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using sqlDatabase::DeviceTable;

namespace {

class DeviceTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        Debug::getInstance().setOutputForTesting(&console, true);
        DeviceTable::resetForTesting();
        // The columns are created as CompanyCode, CameraName, Site; the first test later reverses
        // this order to prove the read looks columns up by name, not by position.
        testsupport::execSql(db.path(), "CREATE TABLE camera (CompanyCode TEXT, CameraName TEXT, Site TEXT);");
    }
    void TearDown() override
    {
        DeviceTable::resetForTesting();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    // Members are built in declaration order, so the temporary root must come before the parameter
    // database that is placed inside it.
    testsupport::TempRoot root;
    testsupport::ParamDatabase db{root};
    DeviceTable table;
    std::ostringstream console;
};

}

TEST_F(DeviceTableTest, ReadsTheIdentityByColumnName)
{
    EXPECT_EQ("camera", table.getName());
    EXPECT_EQ(0, table.read());
    // With no rows the read still returns 0 and leaves the values that resetForTesting cleared.
    EXPECT_EQ("", DeviceTable::getCompanyCode()) << "an empty table changes nothing";
    EXPECT_EQ("", console.str());

    testsupport::execSql(db.path(), "INSERT INTO camera VALUES ('ACME', 'Door1', 'x');");
    EXPECT_EQ(0, table.read());
    EXPECT_EQ("ACME", DeviceTable::getCompanyCode());
    EXPECT_EQ("Door1", DeviceTable::getCameraName());

    // The new order puts CompanyCode last, and the doubled quote is SQL escaping, so the stored
    // value holds one apostrophe.
    testsupport::execSql(db.path(), "DROP TABLE camera; CREATE TABLE camera (Site TEXT, CameraName TEXT, "
                                    "CompanyCode TEXT); INSERT INTO camera VALUES ('s', 'Door2', 'O''Brien');");
    EXPECT_EQ(0, table.read());
    EXPECT_EQ("O'Brien", DeviceTable::getCompanyCode());
    EXPECT_EQ("Door2", DeviceTable::getCameraName());
}

TEST_F(DeviceTableTest, EmptyColumnsBecomeNAWithAReportAndTheLastRowWins)
{
    // The second row overwrites the first; its empty CameraName and NULL Site each give one report
    // line, in column order, and the camera name becomes NA.
    testsupport::execSql(db.path(), "INSERT INTO camera VALUES ('ACME', 'Door1', 'x');"
                                    "INSERT INTO camera VALUES ('BETA', '', NULL);");
    EXPECT_EQ(0, table.read());
    EXPECT_EQ("BETA", DeviceTable::getCompanyCode());
    EXPECT_EQ("NA", DeviceTable::getCameraName());
    EXPECT_EQ("Invalid argument: Empty entry for \"CameraName\" in callback\n"
              "Invalid argument: Empty entry for \"Site\" in callback\n",
              console.str());
}

TEST_F(DeviceTableTest, MissingTableKeepsTheValues)
{
    testsupport::execSql(db.path(), "INSERT INTO camera VALUES ('ACME', 'Door1', 'x');");
    table.read();
    testsupport::execSql(db.path(), "DROP TABLE camera;");
    // Once the table is gone the read fails with a non-zero code, and the static values from the
    // previous read stay.
    EXPECT_NE(0, table.read());
    EXPECT_EQ("ACME", DeviceTable::getCompanyCode());
    EXPECT_EQ("Door1", DeviceTable::getCameraName());
}

TEST_F(DeviceTableTest, EachStartAddsOneStartupRow)
{
    testsupport::execSql(db.path(), "CREATE TABLE startup (time INTEGER);");
    std::time_t now = 1700000000;
    // The clock lambda captures now by reference, so moving now by 75 seconds changes only the
    // second stamp: 1700000000 then 1700000075.
    const sqlDatabase::StartupTable startup([&] { return now; });
    EXPECT_EQ("startup", startup.getName());
    EXPECT_EQ(0, startup.logStart());
    now += 75;
    EXPECT_EQ(0, startup.logStart());
    const auto rows = testsupport::queryRows(db.path(), "SELECT time FROM startup ORDER BY rowid;");
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("1700000000", rows[0][0]);
    EXPECT_EQ("1700000075", rows[1][0]);

    testsupport::execSql(db.path(), "DROP TABLE startup;");
    EXPECT_NE(0, startup.logStart()) << "a missing table is reported by the SQL layer";
}
