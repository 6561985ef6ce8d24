#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "storage/ReloadableList.h"
#include "storage/ScheduleText.h"
#include "storage/SqlDatabase.h"

// What the schedule tables share: one process-wide list of windows per window
// type, rebuilt by a refresh and published whole, and the reading of a result
// row's "start" and "end" texts into a window.
namespace sqlDatabase::scheduleRows {

template <typename Window>
ReloadableList<std::vector<Window>>& published()
{
    static ReloadableList<std::vector<Window>> list;
    return list;
}

// Row callback body. readStart(window, text) and readEnd(window, text) fill
// the window from the row's texts. arg: a std::vector<Window> to append to, or
// null for the list being read. A row without start or end, or with a text
// the readers refuse, is reported on the debug stream and aborts the
// statement (result 1); otherwise the window is appended (result 0).
template <typename Window, typename ReadStart, typename ReadEnd>
int addRow(void* arg, int columns, char** values, char** names, ReadStart readStart, ReadEnd readEnd)
{
    Window window;
    try {
        scheduleText::readStartAndEnd(
            columns, values, names, [&](const char* text) { readStart(window, text); },
            [&](const char* text) { readEnd(window, text); });
    } catch (const std::exception& error) {
        scheduleText::reportRowError(error);
        return 1;
    }
    if (arg != nullptr)
        static_cast<std::vector<Window>*>(arg)->push_back(std::move(window));
    else
        published<Window>().edit([&](auto& list) { list.push_back(std::move(window)); });
    return 0;
}

// Runs the query on the database, rows through callback, and publishes what
// it read. Returns the SQLite result code.
template <typename Window>
int read(const std::string& database, const std::string& query, RowCallback callback)
{
    std::vector<Window> rows;
    const int rc = sqlDatabase::exec(database, query, callback, &rows);
    published<Window>().replace(std::move(rows));
    return rc;
}

}
