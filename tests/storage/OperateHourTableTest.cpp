/*
 * Tests the operating hours table, which read loads into a static list of seven days indexed by
 * dayofweek, each with its opening times. isOperating gives 0 when closed, 2 in the first or last
 * hour of an opening, and 1 inside it; when openings overlap, the later row decides. The clock is
 * nine hours east of UTC, and every check uses a Tuesday date, so only rows for day 2 can open the
 * table. A row with a missing start, end or isdayon aborts the read; a bad day skips only its own
 * row.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <sqlite3.h>

#include "storage/OperateHourTable.h"
#include "tests/support/FixedLocalClock.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using sqlDatabase::OperateHourTable;

namespace {

// 2024-03-05 is a Tuesday (weekday 2).
constexpr const char* tuesday = "2024-03-05 ";

class OperateHourTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        Debug::getInstance().setOutputForTesting(&console, true);
        testsupport::execSql(db.path(), "CREATE TABLE operatehour (dayofweek INTEGER, start TEXT, end TEXT, "
                                        "isdayon TEXT);");
        // The clock is injected before any read or check, because isOperating reads the time
        // through it.
        table.setClock(clock.clock());
    }
    void TearDown() override
    {
        testsupport::execSql(db.path(), "DELETE FROM operatehour;");
        // Reading the emptied table clears the static week list, which would otherwise carry into
        // the next test.
        table.read();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    void hours(const std::string& day, const std::string& start, const std::string& end,
               const std::string& isDayOn = "'1'")
    {
        testsupport::execSql(db.path(), "INSERT INTO operatehour VALUES (" + day + ", '" + start + "', '" + end +
                                            "', " + isDayOn + ");");
    }

    int operatingAt(const std::string& localTime)
    {
        clock.set(tuesday + localTime);
        return table.isOperating();
    }

    testsupport::TempRoot root;
    testsupport::ParamDatabase db{root};
    testsupport::FixedLocalClock clock{9 * 3600};
    OperateHourTable table;
    std::ostringstream console;
};

}

TEST_F(OperateHourTableTest, FirstAndLastHourOfEachOpeningTime)
{
    hours("2", "08:00", "20:00");
    hours("1", "00:00", "23:00");
    hours("3", "00:00", "23:00");
    ASSERT_EQ(0, table.read());
    const auto week = OperateHourTable::getOperatingHourList();
    ASSERT_EQ(7u, week->size());
    EXPECT_EQ(6, week->back().dayOfWeek);
    // The week always has seven entries, even for days without rows; Tuesday, at index 2, holds
    // the one opening.
    EXPECT_EQ(1u, week->at(2).times.size());

    struct Case {
        const char* local;
        int result;
    };
    // For 08:00 to 20:00, 08:00 to 08:59 is the first hour (2), 09:00 to 18:59 is open (1), 19:00
    // to 19:59 is the last hour (2), and 20:00 is already closed.
    const Case cases[] = {
        {"07:59:59", 0}, {"08:00:00", 2}, {"08:59:00", 2}, {"09:00:00", 1}, {"18:59:00", 1},
        {"19:00:00", 2}, {"19:59:00", 2}, {"20:00:00", 0}, {"23:30:00", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, operatingAt(c.local)) << c.local;
}

TEST_F(OperateHourTableTest, MidnightEndAndLaterEntriesOverride)
{
    // An end of 00:00 counts as midnight at the end of the day, so 23:30 falls in the last hour of
    // 18:00 to 00:00.
    hours("2", "18:00", "00:00");
    hours("2", "12:00", "22:00");
    ASSERT_EQ(0, table.read());
    EXPECT_EQ(2, operatingAt("23:30:00"));
    // At 18:30, the first entry's first hour would give 2, but the later 12:00 to 22:00 entry is
    // open and gives 1.
    EXPECT_EQ(1, operatingAt("18:30:00")) << "first hour of the first entry, but the later entry decides";
    EXPECT_EQ(2, operatingAt("21:30:00")) << "last hour of the later entry";
    EXPECT_EQ(0, operatingAt("11:59:00"));
}

TEST_F(OperateHourTableTest, RowsRemovedFromTheTableStopCountingAfterTheNextRead)
{
    hours("2", "08:00", "20:00");
    table.read();
    EXPECT_EQ(1, operatingAt("12:00:00"));
    testsupport::execSql(db.path(), "DELETE FROM operatehour;");
    // A read rebuilds the list from the table, so a deleted row no longer counts.
    table.read();
    EXPECT_EQ(0, operatingAt("12:00:00"));
}

TEST_F(OperateHourTableTest, IncompleteRowsAreReportedAndEndTheRead)
{
    struct Case {
        const char* start;
        const char* end;
        const char* isDayOn;
        const char* report;
    };
    // Each case leaves one field of the Tuesday row missing; a NULL isdayon and an empty one are
    // reported the same way.
    const Case cases[] = {
        {"", "20:00", "'1'", "Incomplete data: missing start in callback\n"},
        {"08:00", "", "'1'", "Incomplete data: missing end in callback\n"},
        {"08:00", "20:00", "NULL", "Incomplete data: missing isdayon in callback\n"},
        {"08:00", "20:00", "''", "Incomplete data: missing isdayon in callback\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        testsupport::execSql(db.path(), "DELETE FROM operatehour;");
        hours("1", "08:00", "20:00");
        hours("2", c.start, c.end, c.isDayOn);
        hours("3", "08:00", "20:00");
        console.str("");
        // The bad row ends the read, so Monday stays loaded while Tuesday and Wednesday remain
        // empty.
        EXPECT_EQ(SQLITE_ABORT, table.read());
        EXPECT_EQ(0u, console.str().find(c.report)) << console.str();
        const auto week = OperateHourTable::getOperatingHourList();
        EXPECT_EQ(1u, week->at(1).times.size());
        EXPECT_TRUE(week->at(2).times.empty());
        EXPECT_TRUE(week->at(3).times.empty()) << "rows after the bad one are not read";
        EXPECT_EQ(0, operatingAt("12:00:00"));
    }
}

TEST_F(OperateHourTableTest, DaysOutsideTheWeekAreRefusedAndTheReadGoesOn)
{
    struct Case {
        const char* day;
        const char* report;
    };
    // Days -1 and 7 fail the 0-to-6 check; 2147483648 is one past the largest 32-bit int, so stoi
    // reports out of range; text and empty values fail before any range check.
    const Case cases[] = {
        {"-1", "Out of range: dayofweek -1 is not a day from 0 to 6 in callback\n"},
        {"7", "Out of range: dayofweek 7 is not a day from 0 to 6 in callback\n"},
        {"2147483648", "Out of range: stoi in callback\n"},
        {"'x'", "Invalid argument: stoi in callback\n"},
        {"''", "Incomplete data: missing dayofweek in callback\n"},
        {"NULL", "Incomplete data: missing dayofweek in callback\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day);
        testsupport::execSql(db.path(), "DELETE FROM operatehour;");
        hours(c.day, "00:00", "23:59");
        hours("2", "08:00", "20:00");
        console.str("");
        // A bad day only skips its own row, so the read returns 0 and the valid Tuesday row is the
        // one opening stored.
        EXPECT_EQ(0, table.read());
        EXPECT_EQ(c.report, console.str());
        const auto week = OperateHourTable::getOperatingHourList();
        ASSERT_EQ(7u, week->size());
        std::size_t stored = 0;
        for (const auto& day : *week)
            stored += day.times.size();
        EXPECT_EQ(1u, stored);
        EXPECT_EQ(1, operatingAt("12:00:00"));
    }
}
