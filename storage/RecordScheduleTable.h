#pragma once

#include <memory>
#include <string>
#include <vector>

#include "storage/BasicTable.h"
#include "storage/ReloadableList.h"
#include "util/LocalClock.h"

namespace sqlDatabase {

// One daily recording window, as read from the table.
struct scheduleType {
    int startHour = 0;
    int startMinute = 0;
    int endHour = 0;
    int endMinute = 0;
    std::string start;
    std::string end;
};

// The daily recording windows of the `recordschedule` table ("HH:MM" start
// and end). The process-wide list is rebuilt by each full refresh and read by
// the camera pipeline, the analyzer and the recording controller.
//
// Refresh protocol: beginRead(), then the rows of "SELECT start, end FROM
// recordschedule" through callback (with a null argument), then publish().
// Until publish() readers keep the previous list. read() does all three.
class RecordScheduleTable : public BasicTable {
public:
    RecordScheduleTable();

    static void beginRead();
    // Row callback. arg: a std::vector<scheduleType> to append to, or null for
    // the list being read. A row without start or end, or with a time that
    // cannot be read, is reported on the debug stream and aborts the
    // statement (result 1); otherwise the window is appended (result 0).
    static int callback(void* arg, int columns, char** values, char** names);
    static void publish();
    // Runs the query on the main database and publishes what it read.
    // Returns the SQLite result code.
    int read() const;

    // The published windows (immutable; empty before the first read).
    static std::shared_ptr<const std::vector<scheduleType>> getRecordSchedules();

    // Whether now lies within a window of today, both ends inclusive to the
    // second. Both ends are taken on today's date: a window ending before it
    // starts never matches.
    bool isScheduled() const;

    void setClock(LocalClock value) { clock = std::move(value); }

private:
    static ReloadableList<std::vector<scheduleType>>& recordSchedules();

    LocalClock clock;
};

}
