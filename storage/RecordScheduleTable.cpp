/*
 * Keeps the daily recording windows in the process-wide window list that scheduleRows holds for
 * scheduleType. Rows are filled from their "start" and "end" texts, each kept as text and as hour
 * and minute. isScheduled tests the local time against the published windows.
 */
#include "storage/RecordScheduleTable.h"

#include "storage/ScheduleRows.h"

namespace sqlDatabase {

RecordScheduleTable::RecordScheduleTable() : BasicTable("recordschedule") {}

ReloadableList<std::vector<scheduleType>>& RecordScheduleTable::recordSchedules()
{
    return scheduleRows::published<scheduleType>();
}

void RecordScheduleTable::beginRead()
{
    recordSchedules().begin();
}

void RecordScheduleTable::publish()
{
    recordSchedules().publish();
}

int RecordScheduleTable::callback(void* arg, int columns, char** values, char** names)
{
    return scheduleRows::addRow<scheduleType>(
        arg, columns, values, names,
        [](scheduleType& window, const char* text) {
            window.start = text;
            scheduleText::parseHourMinute(window.start, window.startHour, window.startMinute);
        },
        [](scheduleType& window, const char* text) {
            window.end = text;
            scheduleText::parseHourMinute(window.end, window.endHour, window.endMinute);
        });
}

int RecordScheduleTable::read() const
{
    return scheduleRows::read<scheduleType>(getDatabase(), "SELECT start, end FROM " + name, callback);
}

std::shared_ptr<const std::vector<scheduleType>> RecordScheduleTable::getRecordSchedules()
{
    return recordSchedules().current();
}

bool RecordScheduleTable::isScheduled() const
{
    const std::time_t now = clock.now();
    const std::tm today = clock.toLocal(now);
    // The loop runs over one snapshot, so a publish during the loop does not change the list being
    // checked. Example: for the window 08:00–17:30 at 12:00 today, 08:00:00 ≤ 12:00 ≤ 17:30:00
    // gives true. A window from 22:00 to 06:00 never matches, because both ends fall on today.
    for (const auto& window : *getRecordSchedules()) {
        std::tm start = today;
        start.tm_hour = window.startHour;
        start.tm_min = window.startMinute;
        // Seconds are set to zero, so 17:30:30 is already past an end of 17:30.
        start.tm_sec = 0;
        std::tm end = today;
        end.tm_hour = window.endHour;
        end.tm_min = window.endMinute;
        end.tm_sec = 0;
        const std::time_t startAt = clock.fromLocal(start);
        const std::time_t endAt = clock.fromLocal(end);
        if (startAt <= now && now <= endAt)
            return true;
    }
    return false;
}

}
