/*
 * Checks that the schedule table turns "HH:MM" start/end rows into a shared list of windows, and
 * that it answers whether the clock's local time falls inside one. Each test writes rows straight
 * into the database, calls read() to build the list, then sets a fixed clock and asks
 * isScheduled(). The list is reached through static calls, so it outlives any one table object,
 * and TearDown empties it. One test drives beginRead, callback and publish by hand to show that
 * readers keep their snapshot until publish.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <sqlite3.h>

#include "storage/RecordScheduleTable.h"
#include "tests/support/FixedLocalClock.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using sqlDatabase::RecordScheduleTable;

namespace {

class RecordScheduleTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pins the host kind so the contents of the machine's /etc/issue cannot change which
        // statements run; TearDown clears the pin again.
        hostKind::setDevelopmentHost(false);
        // Debug reports go into console so tests can check the exact text a bad row produces.
        Debug::getInstance().setOutputForTesting(&console, true);
        testsupport::execSql(db.path(), "CREATE TABLE recordschedule (start TEXT, end TEXT);");
        table.setClock(clock.clock());
    }
    void TearDown() override
    {
        testsupport::execSql(db.path(), "DELETE FROM recordschedule;");
        // Reading the now empty table leaves the static list empty, so no windows carry over into
        // the next test.
        table.read();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    // Replaces every row with the given start/end pairs, inserted in the order listed.
    void windows(std::initializer_list<std::pair<const char*, const char*>> rows)
    {
        testsupport::execSql(db.path(), "DELETE FROM recordschedule;");
        for (const auto& [start, end] : rows)
            testsupport::execSql(db.path(), std::string("INSERT INTO recordschedule VALUES ('") + start + "', '" +
                                                end + "');");
    }

    bool scheduledAt(const std::string& localTime)
    {
        clock.set(localTime);
        return table.isScheduled();
    }

    testsupport::TempRoot root;
    testsupport::ParamDatabase db{root};
    // The clock reads local time two hours east of UTC, given as an offset in seconds; the last
    // part of the first test relies on this.
    testsupport::FixedLocalClock clock{2 * 3600};
    RecordScheduleTable table;
    std::ostringstream console;
};

}

TEST_F(RecordScheduleTableTest, WindowsOfTheLocalDayWithInclusiveEnds)
{
    // Four kinds of row: a plain window, one ending before it starts, a one-digit hour, and a
    // zero-length window.
    windows({{"09:00", "10:30"}, {"22:00", "02:00"}, {"9:30", "09:45"}, {"12:00", "12:00"}});
    ASSERT_EQ(0, table.read());
    // Rows keep table order, so index 1 is the 22:00 row; its start stays as text while its end is
    // parsed into hours.
    ASSERT_EQ(4u, RecordScheduleTable::getRecordSchedules()->size());
    const auto& late = RecordScheduleTable::getRecordSchedules()->at(1);
    EXPECT_EQ("22:00", late.start);
    EXPECT_EQ(2, late.endHour);

    struct Case {
        const char* local;
        bool scheduled;
    };
    // Both ends are inclusive: 09:00:00 and 10:30:00 match, but 10:30:01 does not. The date plays
    // no part, as the July case shows.
    const Case cases[] = {
        {"2024-03-05 08:59:59", false}, {"2024-03-05 09:00:00", true},  {"2024-03-05 10:30:00", true},
        {"2024-03-05 10:30:01", false}, {"2024-03-05 02:00:01", false}, {"2024-03-05 21:59:59", false},
        {"2024-07-14 09:10:00", true},  {"2024-07-14 21:59:59", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.scheduled, scheduledAt(c.local)) << c.local;

    // Both ends are today's: a row ending before it starts never matches, and
    // a row with equal ends only at that second.
    const Case sameDay[] = {
        {"2024-03-05 23:00:00", false}, {"2024-03-05 01:00:00", false}, {"2024-03-05 22:00:00", false},
        {"2024-03-05 12:00:00", true},  {"2024-03-05 12:00:01", false}, {"2024-03-05 03:00:00", false},
    };
    for (const auto& c : sameDay)
        EXPECT_EQ(c.scheduled, scheduledAt(c.local)) << c.local;

    // "9:30" is read as 9:00; the same instant in another zone is another local time.
    const auto& short_ = RecordScheduleTable::getRecordSchedules()->at(2);
    EXPECT_EQ(9, short_.startHour);
    EXPECT_EQ(0, short_.startMinute);
    const std::time_t instant = testsupport::FixedLocalClock(0).instant("2024-03-05 07:30:00");
    // The offset passed to LocalClock, not the instant alone, decides the local time: at offset 0
    // the instant is 07:30, outside every window.
    table.setClock(LocalClock([instant] { return instant; }, 0));
    EXPECT_FALSE(table.isScheduled());
    table.setClock(LocalClock([instant] { return instant; }, 2 * 3600));
    EXPECT_TRUE(table.isScheduled()) << "07:30 UTC is 09:30 two hours east";
}

TEST_F(RecordScheduleTableTest, BadRowsAreReportedAndEndTheRead)
{
    struct Case {
        const char* start;
        const char* end;
        const char* report;
    };
    // Only the start of each report is compared; the out-of-range case checks just its prefix.
    const Case cases[] = {
        {"10:00", "", "Incomplete data: missing end time in callback\n"},
        {"", "11:00", "Incomplete data: missing start time in callback\n"},
        {"ab:00", "11:00", "Invalid argument: stoi in callback\n"},
        {"10:00", "11", "Out of range: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        windows({{"08:00", "09:00"}, {c.start, c.end}, {"12:00", "13:00"}});
        console.str("");
        // The bad row makes read() stop with SQLITE_ABORT, yet the row read before it is still
        // published.
        EXPECT_EQ(SQLITE_ABORT, table.read());
        // find() returning 0 means the report is the first text written after console was cleared.
        EXPECT_EQ(0u, console.str().find(c.report)) << console.str();
        const auto list = RecordScheduleTable::getRecordSchedules();
        ASSERT_EQ(1u, list->size()) << "rows after the bad one are not read";
        EXPECT_EQ("08:00", list->front().start);
    }
}

TEST_F(RecordScheduleTableTest, ReadersSeeThePreviousListUntilPublish)
{
    windows({{"09:00", "10:00"}});
    table.read();
    const auto before = RecordScheduleTable::getRecordSchedules();

    // beginRead starts a fresh staging list; callback rows land there, not in the list readers
    // see.
    RecordScheduleTable::beginRead();
    const char* values[] = {"12:00", "13:00"};
    const char* names[] = {"start", "end"};
    // Called as SQLite would call it for one row: two values with their column names; returning 0
    // lets the read go on.
    EXPECT_EQ(0, RecordScheduleTable::callback(nullptr, 2, const_cast<char**>(values), const_cast<char**>(names)));
    EXPECT_EQ(before, RecordScheduleTable::getRecordSchedules());
    EXPECT_TRUE(scheduledAt("2024-03-05 09:30:00"));

    // publish swaps the staged list in, and snapshots already held by readers stay as they were.
    RecordScheduleTable::publish();
    const auto after = RecordScheduleTable::getRecordSchedules();
    ASSERT_EQ(1u, after->size());
    EXPECT_EQ("12:00", after->front().start);
    EXPECT_EQ("09:00", before->front().start) << "a reader's snapshot is never changed";
    EXPECT_FALSE(scheduledAt("2024-03-05 09:30:00"));
    EXPECT_TRUE(scheduledAt("2024-03-05 12:30:00"));
}

TEST_F(RecordScheduleTableTest, MissingTableLeavesNothingScheduled)
{
    testsupport::execSql(db.path(), "DROP TABLE recordschedule;");
    // With no table the read fails and the list is left empty, so nothing is scheduled.
    EXPECT_NE(0, table.read());
    EXPECT_TRUE(RecordScheduleTable::getRecordSchedules()->empty());
    EXPECT_FALSE(scheduledAt("2024-03-05 09:30:00"));
    // Recreated so TearDown's DELETE has a table to act on.
    testsupport::execSql(db.path(), "CREATE TABLE recordschedule (start TEXT, end TEXT);");
}
