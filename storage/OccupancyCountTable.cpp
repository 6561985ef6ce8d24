/*
 * Keeps per-zone occupancy counts in one SQLite table. create() makes the table, insert() appends
 * one six-column row, and prune() removes the rows older than the retention cutoff and then
 * compacts the database file. Every statement goes through sqlDatabase::exec on the path that the
 * database() helper returns.
 */
#include "storage/OccupancyCountTable.h"

#include "storage/SqlDatabase.h"

const std::string OccupancyCountTable::tableName = "occupancyCount";

namespace {

std::string database()
{
    // Looked up again for every statement; the object caches nothing.
    return sqlDatabase::BasicTable::shared(sqlDatabase::DatabaseName::OccupancyCount);
}

}

OccupancyCountTable::OccupancyCountTable(std::function<std::time_t()> clock)
    : BasicTable("OccupancyCount"), clock(std::move(clock))
{
}

void OccupancyCountTable::create()
{
    sqlDatabase::exec(database(), "CREATE TABLE IF NOT EXISTS " + tableName +
                                      " (Timestamp DATETIME, RoiId INTEGER, CombineObjectTypeId INTEGER, ObjectCount "
                                      "INTEGER, OccupancyTypeId INTEGER, ObjectCountUnit INTEGER);");
}

void OccupancyCountTable::insert(long timestamp, int roiId, int combineObjectTypeId, int objectCount,
                                 int occupancyTypeId, int objectCountUnit)
{
    sqlDatabase::exec(database(), "INSERT INTO " + tableName + " VALUES(" + std::to_string(timestamp) + "," +
                                      std::to_string(roiId) + "," + std::to_string(combineObjectTypeId) + "," +
                                      std::to_string(objectCount) + "," + std::to_string(occupancyTypeId) + "," +
                                      std::to_string(objectCountUnit) + ");");
}

long long OccupancyCountTable::cutoff(std::time_t now)
{
    constexpr long long day = 86400;
    const long long seconds = static_cast<long long>(now);
    // Rounds down to the start of the UTC day, also for times before the epoch. now 176400 gives
    // 172800. now -1 gives (-1 - 86400 + 1) / 86400 = -1, so -86400 rather than 0.
    const long long midnight = (seconds >= 0 ? seconds / day : (seconds - day + 1) / day) * day;
    return midnight - retentionSeconds;
}

void OccupancyCountTable::prune()
{
    const std::time_t now = clock ? clock() : std::time(nullptr);
    sqlDatabase::exec(database(), "DELETE FROM " + tableName + " WHERE Timestamp < " + std::to_string(cutoff(now)) +
                                      ";");
    sqlDatabase::exec(database(), "VACUUM;");
}
