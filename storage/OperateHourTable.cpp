/*
 * Loads the weekly opening times into a process-wide, reloadable seven-day list and answers
 * whether the site is open now. read() fills a local week through callback and swaps it in with
 * replace(). With a null argument, callback instead edits the list opened by beginRead(), which
 * publish() then makes current. isOperating() takes the current snapshot and compares the injected
 * clock's local time with today's intervals.
 */
#include "storage/OperateHourTable.h"

#include <cstring>
#include <string>

#include "storage/ScheduleText.h"
#include "storage/SqlDatabase.h"
#include "util/Debug.h"

namespace sqlDatabase {

namespace {

constexpr int daysPerWeek = 7;

// The day index of a dayofweek text, or -1 (reported) when it names no day.
int dayIndex(const std::string& text)
{
    if (text.empty()) {
        scheduleText::reportRowError(scheduleText::IncompleteData("missing dayofweek"));
        return -1;
    }
    int day = -1;
    try {
        // std::stoi reads a leading number, so "3x" gives 3. Text without a leading number throws
        // invalid_argument and a too large one throws out_of_range; both are reported here.
        day = std::stoi(text);
    } catch (const std::exception& error) {
        scheduleText::reportRowError(error);
        return -1;
    }
    if (day < 0 || day >= daysPerWeek) {
        scheduleText::reportRowError(std::out_of_range("dayofweek " + text + " is not a day from 0 to 6"));
        return -1;
    }
    return day;
}

}

OperateHourTable::OperateHourTable() : BasicTable("operatehour") {}

std::vector<dayType> OperateHourTable::emptyWeek()
{
    std::vector<dayType> week(daysPerWeek);
    for (int day = 0; day < daysPerWeek; ++day)
        week[day].dayOfWeek = day;
    return week;
}

ReloadableList<std::vector<dayType>>& OperateHourTable::operatingHourList()
{
    // Created once, on the first call, holding the empty week, so readers see seven days even
    // before any read.
    static ReloadableList<std::vector<dayType>> list(emptyWeek());
    return list;
}

void OperateHourTable::beginRead()
{
    operatingHourList().begin();
}

void OperateHourTable::publish()
{
    operatingHourList().publish();
}

int OperateHourTable::callback(void* arg, int columns, char** values, char** names)
{
    operateTime time;
    std::string day;
    try {
        bool hasStart = false;
        bool hasEnd = false;
        scheduleText::forEachColumn(columns, values, names, [&](const char* name, const char* text) {
            if (std::strcmp(name, "dayofweek") == 0) {
                day = text;
            } else if (std::strcmp(name, "start") == 0) {
                scheduleText::parseHourMinute(text, time.startHour, time.startMinute);
                hasStart = true;
            } else if (std::strcmp(name, "end") == 0) {
                scheduleText::parseHourMinute(text, time.endHour, time.endMinute);
                hasEnd = true;
            } else if (std::strcmp(name, "isdayon") == 0) {
                // Only the presence of the isdayon column counts here; its text is not examined.
                time.isDayOn = true;
            }
        });
        if (!hasStart)
            throw scheduleText::IncompleteData("missing start");
        if (!hasEnd)
            throw scheduleText::IncompleteData("missing end");
        if (!time.isDayOn)
            throw scheduleText::IncompleteData("missing isdayon");
    } catch (const std::exception& error) {
        scheduleText::reportRowError(error);
        return 1;
    }
    // The day is checked only after the times, so a row with both a bad time and a bad day aborts
    // the statement instead of being skipped.
    const int index = dayIndex(day);
    if (index < 0)
        return 0;
    if (arg != nullptr) {
        auto& week = *static_cast<std::vector<dayType>*>(arg);
        week.at(static_cast<std::size_t>(index)).times.push_back(time);
    } else {
        operatingHourList().edit([&](auto& week) { week.at(static_cast<std::size_t>(index)).times.push_back(time); });
    }
    return 0;
}

int OperateHourTable::read() const
{
    std::vector<dayType> week = emptyWeek();
    const int rc = sqlDatabase::exec(getDatabase(), "SELECT * FROM " + name + " order by dayofweek", callback, &week);
    // Runs even when the statement stopped early, so the rows read before the failure become
    // current.
    operatingHourList().replace(std::move(week));
    return rc;
}

std::shared_ptr<const std::vector<dayType>> OperateHourTable::getOperatingHourList()
{
    return operatingHourList().current();
}

int OperateHourTable::isOperating() const
{
    const std::tm now = clock.toLocal(clock.now());
    const auto week = getOperatingHourList();
    const auto day = static_cast<std::size_t>(now.tm_wday);
    if (day >= week->size())
        return 0;
    const int minute = now.tm_hour * 60 + now.tm_min;
    int result = 0;
    for (const auto& time : (*week)[day].times) {
        const int start = time.startHour * 60 + time.startMinute;
        // Example: 09:00 to 17:00 gives minutes 540 to 1020, and 22:00 to 00:30 gives 1320 to
        // 1470.
        const int end = time.endHour == 0 ? 1440 + time.endMinute : time.endHour * 60 + time.endMinute;
        // At 09:30 (570) inside 540..1020 the result is 2, since 570 < 600; at 12:00 it is 1. When
        // intervals overlap, the last matching one in the list decides.
        if (start <= minute && minute < end)
            result = (minute < start + 60 || minute >= end - 60) ? 2 : 1;
    }
    return result;
}

}
