/*
 * Turns fixed-position time texts into numbers, and writes the reason a schedule row was refused
 * on the console.
 */
#include "storage/ScheduleText.h"

#include "util/Debug.h"

namespace sqlDatabase::scheduleText {

void parseHourMinute(const std::string& text, int& hour, int& minute)
{
    hour = std::stoi(text.substr(0, 2));
    // For "12:05" this gives 12 and 5.
    minute = std::stoi(text.substr(3, 2));
}

DateTime parseDateTime(const std::string& text)
{
    DateTime result;
    result.year = std::stoi(text.substr(0, 4));
    result.month = std::stoi(text.substr(5, 2));
    result.day = std::stoi(text.substr(8, 2));
    result.hour = std::stoi(text.substr(11, 2));
    result.minute = std::stoi(text.substr(14, 2));
    return result;
}

void reportRowError(const std::exception& error)
{
    const char* prefix = "Exception: ";
    // IncompleteData derives from runtime_error, while the other two derive from logic_error, so
    // at most one of these checks matches.
    if (dynamic_cast<const std::invalid_argument*>(&error) != nullptr)
        prefix = "Invalid argument: ";
    else if (dynamic_cast<const std::out_of_range*>(&error) != nullptr)
        prefix = "Out of range: ";
    else if (dynamic_cast<const IncompleteData*>(&error) != nullptr)
        prefix = "Incomplete data: ";
    cDebug << prefix << error.what() << " in " << "callback" << std::endl;
}

}
