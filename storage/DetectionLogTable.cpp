/*
 * Keeps a detection log table bounded in size. prune() counts the rows through countCallback,
 * which sets the PruneCheck flag when the count exceeds the limit. Only then does it delete all
 * but the newest rows and vacuum the file.
 */
#include "storage/DetectionLogTable.h"

#include <cstdlib>
#include <utility>

#include "storage/SqlDatabase.h"

namespace sqlDatabase {

DetectionLogTable::DetectionLogTable(std::string objectName, DatabaseName database, const std::string& tableName,
                                     long long pruneAbove, int keepRows)
    : BasicTable(std::move(objectName)),
      database(database),
      tableName(tableName),
      pruneAbove(pruneAbove),
      keepRows(keepRows)
{
}

int DetectionLogTable::countCallback(void* arg, int columnCount, char** values, char**)
{
    auto* check = static_cast<PruneCheck*>(arg);
    if (check == nullptr)
        return 0;
    // A query that yields no count value leaves nothing to prune.
    if (columnCount == 0 || values == nullptr || values[0] == nullptr) {
        check->needed = false;
        return 0;
    }
    // The comparison is strict: with pruneAbove 2000, a table of 2000 rows stays untouched and one
    // of 2001 rows is cut back.
    if (std::strtoll(values[0], nullptr, 10) > check->pruneAbove)
        check->needed = true;
    return 0;
}

void DetectionLogTable::prune()
{
    const std::string file = databaseFile();
    PruneCheck check{pruneAbove, false};
    exec(file, "SELECT COUNT(*) FROM " + tableName + ";", countCallback, &check);
    if (!check.needed)
        return;
    // Keeps the keepRows ROWIDs with the latest TIMESTAMP and deletes the rest; with 2001 rows and
    // keepRows 1000, 1001 rows go.
    exec(file, "DELETE FROM " + tableName + " WHERE ROWID NOT IN (SELECT ROWID FROM " + tableName
                   + " ORDER BY TIMESTAMP DESC LIMIT " + std::to_string(keepRows) + ")");
    exec(file, "VACUUM;");
}

}
