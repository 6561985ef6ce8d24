#pragma once

#include <memory>
#include <string>
#include <vector>

#include "storage/BasicTable.h"
#include "storage/ReloadableList.h"
#include "util/LocalClock.h"

namespace sqlDatabase {

// One path-map window: two local date-times, as read from the table.
struct mappingScheduleType {
    int startYear = 0;
    int startMonth = 0;
    int startDay = 0;
    int startHour = 0;
    int startMinute = 0;
    int endYear = 0;
    int endMonth = 0;
    int endDay = 0;
    int endHour = 0;
    int endMinute = 0;
    std::string start;
    std::string end;
};

// The path-map windows of the `mappingschedule` table ("YYYY-MM-DD HH:MM"
// start and end), the one schedule table the program creates. Same refresh
// protocol and row rules as RecordScheduleTable.
class MappingScheduleTable : public BasicTable {
public:
    MappingScheduleTable();

    // "CREATE TABLE IF NOT EXISTS mappingschedule (start TEXT, end TEXT);"
    std::string createStatement() const;

    static void beginRead();
    // Row callback. arg: a std::vector<mappingScheduleType> or null for the
    // list being read. A bad row is reported and aborts the statement (result 1).
    static int callback(void* arg, int columns, char** values, char** names);
    static void publish();
    // Runs "SELECT * FROM mappingschedule" on the main database and publishes
    // what it read. Returns the SQLite result code.
    int read() const;

    static std::shared_ptr<const std::vector<mappingScheduleType>> getMappingSchedules();

    // Whether now lies within a window, both ends inclusive.
    bool isScheduled() const;

    void setClock(LocalClock value) { clock = std::move(value); }

private:
    static ReloadableList<std::vector<mappingScheduleType>>& mappingSchedules();

    LocalClock clock;
};

}
