#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "legacy/PersonMapGenerate.h"

namespace legacy {

// The paths of the person table for the hourly maps, and the last row they
// were read from. Grouping: ids whose last frame exceeds pathMaxFrame are
// paths (their rows without a new id), ids at or below it are noise, and rows
// carrying a new id are broken paths grouped by it. Path points are in frame
// order.
struct PersonPaths {
    PersonMapGenerate::Lists lists;
    std::int64_t lastRow = 0;
};

// Reads every row of the person table; deletes nothing. Nothing when the
// database cannot be read.
std::optional<PersonPaths> readPersonPaths(const std::string& database, int pathMaxFrame);

// Deletes the rows a read returned (those up to its last row): a row the
// tracker added since stays for the next hour. False when they could not be
// deleted.
bool clearPersonPaths(const std::string& database, std::int64_t lastRow);

}
