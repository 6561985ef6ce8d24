#include <gtest/gtest.h>

#include "storage/BasicTable.h"
#include "tests/support/TempRoot.h"

using sqlDatabase::BasicTable;
using sqlDatabase::DatabaseName;

class BasicTableTest : public ::testing::Test {
protected:
    void SetUp() override { BasicTable::resetSharedNamesForTesting(); }
    void TearDown() override { BasicTable::resetSharedNamesForTesting(); }
};

TEST_F(BasicTableTest, DefaultsFollowTheDeviceRoot)
{
    testsupport::TempRoot root;
    EXPECT_EQ(root.path() + "/home/pi/Kestrine/kestrine", BasicTable::defaultLocation(DatabaseName::Main, false));
    EXPECT_EQ(root.path() + "/home/pi/Kestrine/pathLog", BasicTable::defaultLocation(DatabaseName::PathLogFolder, false));
    EXPECT_EQ(root.path() + "/home/pi/Kestrine/occupancyCount.db", BasicTable::defaultLocation(DatabaseName::OccupancyCount, false));
    const std::string dev = BasicTable::defaultLocation(DatabaseName::Counting, true);
    EXPECT_NE(dev, BasicTable::defaultLocation(DatabaseName::Counting, false));
    EXPECT_EQ(0u, dev.rfind(root.path(), 0));
    EXPECT_EQ("counting.db", dev.substr(dev.size() - 11));
}

TEST_F(BasicTableTest, SetterRuleTable)
{
    BasicTable handler;
    // empty own copy, value given: shared and own copy take the value
    EXPECT_EQ(0, handler.setCountingDatabase("/a/counting.db"));
    EXPECT_EQ("/a/counting.db", BasicTable::getCountingDatabase());
    EXPECT_EQ("/a/counting.db", handler.ownCopy(DatabaseName::Counting));

    // own copy set: it wins over any value and over a changed shared name
    handler.setCountingDatabase("/b/other.db");
    EXPECT_EQ("/a/counting.db", BasicTable::getCountingDatabase());

    // empty own copy and empty value clear the shared name
    BasicTable fresh;
    fresh.setMainDatabase("/m/kestrine");
    BasicTable another;
    another.setDatabase(DatabaseName::Main, "");
    EXPECT_EQ("", BasicTable::getDatabase());
}

TEST_F(BasicTableTest, SyncAndRefreshRestoreTheChosenNames)
{
    BasicTable handler;
    handler.setMainDatabase("/x/kestrine");
    handler.setPathLogFolder("/x/pathLog");

    BasicTable table("person");
    table.syncAllDatabase();
    EXPECT_EQ("/x/kestrine", table.ownCopy(DatabaseName::Main));
    EXPECT_EQ("/x/pathLog", table.ownCopy(DatabaseName::PathLogFolder));
    EXPECT_EQ("", table.ownCopy(DatabaseName::Counting));

    // someone replaces a shared name; the handler's refresh puts its own back
    BasicTable intruder;
    intruder.setDatabase(DatabaseName::Main, "");
    EXPECT_EQ("", BasicTable::getDatabase());
    handler.refreshDatabaseName();
    EXPECT_EQ("/x/kestrine", BasicTable::getDatabase());
    EXPECT_EQ("/x/pathLog", BasicTable::shared(DatabaseName::PathLogFolder));
}
