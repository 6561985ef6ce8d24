/*
 * Tests ESLTable, which reads name and polygon text from the ESLTable table of a database
 * registered through BasicTable and keeps each usable row as a tag in a static list. SetUp forces
 * a non-development host, routes Debug output into a stream, resets shared table names and points
 * the registry at a file under a temporary root. TearDown undoes these, and both SetUp and
 * TearDown clear the static tags so no test sees another's. The object's own tag copy changes only
 * through copyStaticToNotStaticMember.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "params/ESLTable.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using sqlDatabase::ESLTable;
using sqlDatabase::ParamTableElement::PointList;

namespace {

class ESLTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        Debug::getInstance().setOutputForTesting(&console, true);
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        std::filesystem::create_directories(root.file("/home/pi/Kestrine"));
        db = root.file("/home/pi/Kestrine/eslTag.db");
        registry.setESLDatabase(db);
        ESLTable::clearStaticTags();
    }
    void TearDown() override
    {
        ESLTable::clearStaticTags();
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    std::ostringstream console;
    testsupport::TempRoot root;
    std::string db;
    sqlDatabase::BasicTable registry;
    ESLTable table;
};

}

TEST_F(ESLTableTest, PolygonRowsBecomeTags)
{
    testsupport::execSql(db, "CREATE TABLE ESLTable (name TEXT, region TEXT, extra TEXT);");
    // Reading an empty table succeeds with 0 and yields no tags.
    EXPECT_EQ(0, table.readTable());
    EXPECT_TRUE(ESLTable::getStaticTags().empty()) << "an empty table";

    // One row per case: a duplicate name, a two-point polygon, stray tokens, an empty region, a
    // null name, a null region and a non-number.
    testsupport::execSql(db, "INSERT INTO ESLTable VALUES ('shelf ''A''', '10,10|50,10|50,40', 'x');"
                             "INSERT INTO ESLTable VALUES ('short', '10,10|50,10', NULL);"
                             "INSERT INTO ESLTable VALUES ('messy', '  10,10|50|50,10|50,40,7|30, 40  ', NULL);"
                             "INSERT INTO ESLTable VALUES ('empty', '', NULL);"
                             "INSERT INTO ESLTable VALUES (NULL, '1,1|2,2|3,3', NULL);"
                             "INSERT INTO ESLTable VALUES ('null region', NULL, NULL);"
                             "INSERT INTO ESLTable VALUES ('not a number', '1,1|2,b|3,3', NULL);"
                             "INSERT INTO ESLTable VALUES ('shelf ''A''', '0,0|1,0|1,1', NULL);");
    EXPECT_EQ(0, table.readTable());
    const auto tags = ESLTable::getStaticTags();
    ASSERT_EQ(3u, tags.size());
    EXPECT_EQ("shelf 'A'", tags[0].name);
    EXPECT_EQ((PointList{{10, 10}, {50, 10}, {50, 40}}), tags[0].region);
    EXPECT_EQ("messy", tags[1].name);
    // In the messy row, '50' and '50,40,7' do not appear, and the spaced ' 30, 40  ' parses to
    // (30, 40), leaving three points.
    EXPECT_EQ((PointList{{10, 10}, {50, 10}, {30, 40}}), tags[1].region);
    EXPECT_EQ("shelf 'A'", tags[2].name) << "a repeated name is a second tag";

    const std::string report = console.str();
    // A null name or a null region is printed as empty quotes in the row report.
    EXPECT_NE(std::string::npos, report.find(" > Affected row has: \"\", \"1,1|2,2|3,3\"\n"));
    EXPECT_NE(std::string::npos, report.find(" > Affected row has: \"null region\", \"\"\n"));
    EXPECT_NE(std::string::npos, report.find("Invalid argument: stoi in ESLTable: update\n"
                                             " > Affected row has: \"not a number\", \"1,1|2,b|3,3\"\n"));
    EXPECT_EQ(std::string::npos, report.find("\"short\"")) << "a short polygon is skipped silently";

    EXPECT_TRUE(table.getEslParam().getTags().empty()) << "the object's copy changes only on a full refresh";
    table.copyStaticToNotStaticMember();
    EXPECT_EQ(3u, table.getEslParam().getTags().size());

    // After the rows are deleted, a reread empties the static list, but the object's copy keeps
    // the three tags from the last copy.
    testsupport::execSql(db, "DELETE FROM ESLTable;");
    table.readTable();
    EXPECT_TRUE(ESLTable::getStaticTags().empty());
    EXPECT_EQ(3u, table.getEslParam().getTags().size());
}

TEST_F(ESLTableTest, MissingTableLeavesNoTags)
{
    testsupport::execSql(db, "CREATE TABLE ESLTable (name TEXT, region TEXT);"
                             "INSERT INTO ESLTable VALUES ('t', '1,1|2,2|3,3');");
    table.readTable();
    ASSERT_EQ(1u, ESLTable::getStaticTags().size());
    testsupport::execSql(db, "DROP TABLE ESLTable;");
    // A dropped table makes readTable return nonzero, and the static list is still cleared.
    EXPECT_NE(0, table.readTable());
    EXPECT_TRUE(ESLTable::getStaticTags().empty());
}
