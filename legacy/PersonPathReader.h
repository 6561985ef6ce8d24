#pragma once

#include <optional>
#include <string>

#include "legacy/PersonMapGenerate.h"

namespace legacy {

// Takes the paths of the person table for the hourly maps: reads every row
// and deletes them in one write transaction, so a row the tracker adds
// meanwhile is either in this hour's lists or stays for the next hour, never
// lost. Grouping: ids whose last frame exceeds pathMaxFrame are paths (their
// rows without a new id), ids at or below it are noise, and rows carrying a
// new id are broken paths grouped by it. Path points are in frame order.
// Returns nothing (and deletes nothing) when the database cannot be read.
std::optional<PersonMapGenerate::Lists> takePersonPaths(const std::string& database, int pathMaxFrame);

}
