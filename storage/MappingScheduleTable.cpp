/*
 * Loads path-map windows from the mappingschedule table and tests the current time against them.
 * beginRead() starts a fresh list, callback parses each row's start and end text into date-time
 * fields, and publish() swaps the new list in; read() drives that sequence. Readers take a shared
 * snapshot, so a refresh never changes a list while it is being looped over. isScheduled() turns
 * each window back into a time_t through the injected clock.
 */
#include "storage/MappingScheduleTable.h"

#include "storage/ScheduleRows.h"

namespace sqlDatabase {

namespace {

// Builds a struct tm from calendar fields: tm_year counts from 1900 and tm_mon from 0, so month 1
// becomes 0. Seconds are zero and the DST flag is the caller's.
std::tm localTime(int year, int month, int day, int hour, int minute, int isDst)
{
    std::tm result{};
    result.tm_year = year - 1900;
    result.tm_mon = month - 1;
    result.tm_mday = day;
    result.tm_hour = hour;
    result.tm_min = minute;
    result.tm_sec = 0;
    result.tm_isdst = isDst;
    return result;
}

}

MappingScheduleTable::MappingScheduleTable() : BasicTable("mappingschedule") {}

std::string MappingScheduleTable::createStatement() const
{
    return "CREATE TABLE IF NOT EXISTS " + name + " (start TEXT, end TEXT);";
}

ReloadableList<std::vector<mappingScheduleType>>& MappingScheduleTable::mappingSchedules()
{
    return scheduleRows::published<mappingScheduleType>();
}

void MappingScheduleTable::beginRead()
{
    mappingSchedules().begin();
}

void MappingScheduleTable::publish()
{
    mappingSchedules().publish();
}

int MappingScheduleTable::callback(void* arg, int columns, char** values, char** names)
{
    return scheduleRows::addRow<mappingScheduleType>(
        arg, columns, values, names,
        [](mappingScheduleType& window, const char* text) {
            window.start = text;
            const auto at = scheduleText::parseDateTime(window.start);
            window.startYear = at.year;
            window.startMonth = at.month;
            window.startDay = at.day;
            window.startHour = at.hour;
            window.startMinute = at.minute;
        },
        [](mappingScheduleType& window, const char* text) {
            window.end = text;
            const auto at = scheduleText::parseDateTime(window.end);
            window.endYear = at.year;
            window.endMonth = at.month;
            window.endDay = at.day;
            window.endHour = at.hour;
            window.endMinute = at.minute;
        });
}

int MappingScheduleTable::read() const
{
    return scheduleRows::read<mappingScheduleType>(getDatabase(), "SELECT * FROM " + name, callback);
}

std::shared_ptr<const std::vector<mappingScheduleType>> MappingScheduleTable::getMappingSchedules()
{
    return mappingSchedules().current();
}

bool MappingScheduleTable::isScheduled() const
{
    const std::time_t now = clock.now();
    // The DST flag in force now is passed to the conversion of both bounds of every window, not a
    // flag taken from each bound's own date.
    const int isDst = clock.toLocal(now).tm_isdst;
    for (const auto& w : *getMappingSchedules()) {
        const std::time_t start =
            clock.fromLocal(localTime(w.startYear, w.startMonth, w.startDay, w.startHour, w.startMinute, isDst));
        const std::time_t end =
            clock.fromLocal(localTime(w.endYear, w.endMonth, w.endDay, w.endHour, w.endMinute, isDst));
        // Both ends are inclusive. A window whose end lies before its start never matches, and an
        // empty list yields false.
        if (start <= now && now <= end)
            return true;
    }
    return false;
}

}
