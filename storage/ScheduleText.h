#pragma once

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

// Reading the time texts of the schedule and opening-hour tables, and the
// console report of a row that cannot be read. The conversions throw
// std::invalid_argument (no digits), std::out_of_range (a number out of
// range, or a text too short to reach a field) or scheduleText::IncompleteData.
namespace sqlDatabase::scheduleText {

// A row that lacks one of its values.
class IncompleteData : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "HH:MM": the hour from the first two characters, the minute from the two
// after the third; each read as a leading decimal integer, so "9:30" is 9 and 0.
void parseHourMinute(const std::string& text, int& hour, int& minute);

struct DateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
};

// "YYYY-MM-DD HH:MM" by character position.
DateTime parseDateTime(const std::string& text);

// Writes "<kind prefix><message> in callback" on the console debug stream.
void reportRowError(const std::exception& error);

// Calls take(name, text) for every column of a result row that has a name and
// a non-empty text; NULL and empty columns are passed over.
template <typename Take>
void forEachColumn(int columns, char** values, char** names, Take take)
{
    if (values == nullptr || names == nullptr)
        return;
    for (int i = 0; i < columns; ++i) {
        if (values[i] != nullptr && values[i][0] != '\0' && names[i] != nullptr)
            take(static_cast<const char*>(names[i]), static_cast<const char*>(values[i]));
    }
}

// Hands the "start" and "end" texts of a schedule row to their readers;
// throws IncompleteData when the row lacks one of them.
template <typename Start, typename End>
void readStartAndEnd(int columns, char** values, char** names, Start start, End end)
{
    bool hasStart = false;
    bool hasEnd = false;
    forEachColumn(columns, values, names, [&](const char* name, const char* text) {
        if (std::strcmp(name, "start") == 0) {
            start(text);
            hasStart = true;
        } else if (std::strcmp(name, "end") == 0) {
            end(text);
            hasEnd = true;
        }
    });
    if (!hasStart || !hasEnd)
        throw IncompleteData(hasStart ? "missing end time" : "missing start time");
}

}
