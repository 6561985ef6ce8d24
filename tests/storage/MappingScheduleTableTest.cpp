/*
 * Tests the mapping schedule table: its own create statement, parsing each start/end date-time row
 * into a shared static list, and checking the clock's local time against each window with both
 * ends included. The clock is fixed at five hours west of UTC and is set from local date-time
 * text. A malformed row makes read return SQLITE_ABORT after one report, and only the rows before
 * it are kept. TearDown empties the table and reads again, so the static list is empty for the
 * next test.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <sqlite3.h>

#include "storage/MappingScheduleTable.h"
#include "storage/SqlDatabase.h"
#include "tests/support/FixedLocalClock.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using sqlDatabase::MappingScheduleTable;

namespace {

class MappingScheduleTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        Debug::getInstance().setOutputForTesting(&console, true);
        // The schema comes from the table's own createStatement, and ASSERT stops the test if that
        // statement fails.
        ASSERT_EQ(0, sqlDatabase::exec(db.path(), table.createStatement()));
        // The clock must be injected before isScheduled is called, because isScheduled reads the
        // current time through it.
        table.setClock(clock.clock());
    }
    void TearDown() override
    {
        testsupport::execSql(db.path(), "DELETE FROM mappingschedule;");
        // Reading an empty table clears the static schedule list, which outlives this fixture.
        table.read();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    void window(const char* start, const char* end)
    {
        // Builds a row from the two columns in order; the test inputs contain no quotes.
        testsupport::execSql(db.path(), std::string("INSERT INTO mappingschedule VALUES ('") + start + "', '" + end +
                                            "');");
    }

    testsupport::TempRoot root;
    testsupport::ParamDatabase db{root};
    testsupport::FixedLocalClock clock{-5 * 3600};
    MappingScheduleTable table;
    std::ostringstream console;
};

}

TEST_F(MappingScheduleTableTest, CreatesItsTableAndMatchesDateTimesInclusively)
{
    EXPECT_EQ("CREATE TABLE IF NOT EXISTS mappingschedule (start TEXT, end TEXT);", table.createStatement());
    window("2024-03-01 08:00", "2024-03-01 18:00");
    ASSERT_EQ(0, table.read());
    const auto list = MappingScheduleTable::getMappingSchedules();
    ASSERT_EQ(1u, list->size());
    EXPECT_EQ(2024, list->front().startYear);
    EXPECT_EQ(3, list->front().startMonth);
    EXPECT_EQ(18, list->front().endHour);
    // Besides the numeric fields, the end text is kept exactly as stored.
    EXPECT_EQ("2024-03-01 18:00", list->front().end);

    struct Case {
        const char* local;
        bool scheduled;
    };
    // The window is inclusive at both ends: 08:00:00 and 18:00:00 match, one second outside either
    // end does not, and the days before and after never match.
    const Case cases[] = {
        {"2024-03-01 07:59:59", false}, {"2024-03-01 08:00:00", true}, {"2024-03-01 18:00:00", true},
        {"2024-03-01 18:00:01", false}, {"2024-03-02 12:00:00", false}, {"2024-02-29 12:00:00", false},
    };
    for (const auto& c : cases) {
        clock.set(c.local);
        EXPECT_EQ(c.scheduled, table.isScheduled()) << c.local;
    }
}

TEST_F(MappingScheduleTableTest, ShortOrIncompleteRowsAreReportedAndEndTheRead)
{
    struct Case {
        const char* start;
        const char* end;
        const char* report;
    };
    const Case cases[] = {
        {"2024-03-01", "2024-03-01 18:00", "Out of range: "},
        {"2024-03-01 08:00", "", "Incomplete data: missing end time in callback\n"},
        {"x024-03-01 08:00", "2024-03-01 18:00", "Invalid argument: stoi in callback\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        testsupport::execSql(db.path(), "DELETE FROM mappingschedule;");
        // The bad row sits between two good rows, so a list of size 1 proves the read keeps the
        // first row and stops before the third.
        window("2024-01-01 00:00", "2024-01-02 00:00");
        window(c.start, c.end);
        window("2024-05-01 00:00", "2024-05-02 00:00");
        console.str("");
        EXPECT_EQ(SQLITE_ABORT, table.read());
        // Position 0 means the report opens the console output; for the short start date only the
        // prefix is checked.
        EXPECT_EQ(0u, console.str().find(c.report)) << console.str();
        EXPECT_EQ(1u, MappingScheduleTable::getMappingSchedules()->size());
    }
}
