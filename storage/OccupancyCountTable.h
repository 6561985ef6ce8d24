#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "storage/BasicTable.h"

// The occupancy counts of the counting zones, one row per zone and minute, in
// the occupancy database, kept for 30 days. create() runs at start, insert()
// on the analysis thread, prune() on every parameter refresh. Each statement
// opens its own connection; the object has no lock.
class OccupancyCountTable : public sqlDatabase::BasicTable {
public:
    static const std::string tableName;
    static constexpr long long retentionSeconds = 30LL * 86400;

    // clock: seconds since the epoch for prune(); nullptr: the system clock.
    explicit OccupancyCountTable(std::function<std::time_t()> clock = nullptr);

    void create();
    void insert(long timestamp, int roiId, int combineObjectTypeId, int objectCount, int occupancyTypeId,
                int objectCountUnit);
    // Deletes the rows stamped before 00:00 UTC of today minus 30 days, then compacts the file.
    void prune();

    // 00:00 UTC of the day of now, minus 30 days.
    static long long cutoff(std::time_t now);

private:
    std::function<std::time_t()> clock;
};
