#pragma once

#include <ctime>
#include <functional>

#include "storage/BasicTable.h"

namespace sqlDatabase {

// The `startup` table of the main database: one row per program start,
// holding the start time in seconds since the epoch. The program never
// creates or prunes the table.
class StartupTable : public BasicTable {
public:
    using Clock = std::function<std::time_t()>;

    // clock: the time source (null for the system clock).
    explicit StartupTable(Clock clock = {});

    // Inserts the start row; returns the SQLite result code (a missing table
    // is reported by the SQL layer only).
    int logStart() const;

private:
    Clock clock;
};

}
