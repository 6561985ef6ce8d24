/*
 * Writes one row per program start into the startup table, stamped with the injected clock's time
 * or the system time when there is no clock.
 */
#include "storage/StartupTable.h"

#include <string>

#include "storage/SqlDatabase.h"

namespace sqlDatabase {

StartupTable::StartupTable(Clock clock) : BasicTable("startup"), clock(std::move(clock)) {}

int StartupTable::logStart() const
{
    const std::time_t now = clock ? clock() : std::time(nullptr);
    return sqlDatabase::exec(getDatabase(), "INSERT INTO " + name + " VALUES(" + std::to_string(now) + ")");
}

}
