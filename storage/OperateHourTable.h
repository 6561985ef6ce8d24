#pragma once

#include <memory>
#include <vector>

#include "storage/BasicTable.h"
#include "storage/ReloadableList.h"
#include "util/LocalClock.h"

namespace sqlDatabase {

// One opening time of a day.
struct operateTime {
    int startHour = 0;
    int startMinute = 0;
    int endHour = 0;
    int endMinute = 0;
    bool isDayOn = false;
};

// The opening times of one weekday (0 Sunday ... 6 Saturday).
struct dayType {
    int dayOfWeek = 0;
    std::vector<operateTime> times;
};

// The site's opening hours from the `operatehour` table (dayofweek, start,
// end, isdayon). The process-wide list always holds the seven days, 0 to 6.
// Same refresh protocol as RecordScheduleTable: beginRead(), the rows of
// "SELECT * FROM operatehour order by dayofweek" through callback, publish().
class OperateHourTable : public BasicTable {
public:
    OperateHourTable();

    static void beginRead();
    // Row callback. arg: a std::vector<dayType> of seven days, or null for the
    // list being read. A row without start, end or isdayon, or with a time
    // that cannot be read, is reported and aborts the statement (result 1).
    // A row whose dayofweek is missing, not a number or outside 0..6 is
    // reported and skipped; the next rows are still read (result 0).
    static int callback(void* arg, int columns, char** values, char** names);
    static void publish();
    // Runs the query on the main database and publishes what it read.
    int read() const;

    static std::shared_ptr<const std::vector<dayType>> getOperatingHourList();
    // Seven days, numbered 0 to 6, without opening times.
    static std::vector<dayType> emptyWeek();

    // 0 outside the opening times of today; 1 inside them; 2 inside them but
    // within the first or the last 60 minutes. Start inclusive, end
    // exclusive; an end hour of 0 is midnight at the end of the day.
    int isOperating() const;

    void setClock(LocalClock value) { clock = std::move(value); }

private:
    static ReloadableList<std::vector<dayType>>& operatingHourList();

    LocalClock clock;
};

}
