#pragma once

#include <string>

#include "storage/BasicTable.h"

namespace sqlDatabase {

// The shared part of the two detection measurement logs: a table in its own
// database file that a writer of the analysis worker adds rows to and that
// every full parameter refresh cuts back to its newest rows once it has
// grown past its limit. Statements run on the registry's shared name of the
// table's database; their results are only printed by exec.
class DetectionLogTable : public BasicTable {
public:
    // Above pruneAbove rows, keeps the keepRows rows with the latest
    // timestamps and vacuums the file. Logs nothing.
    void prune();

    // Row callback of the count: arg points to a PruneCheck.
    static int countCallback(void* arg, int columnCount, char** values, char** columnNames);

    struct PruneCheck {
        long long pruneAbove = 0;
        bool needed = false;
    };

    const std::string& getTableName() const { return tableName; }
    long long getPruneAbove() const { return pruneAbove; }
    int getKeepRows() const { return keepRows; }

protected:
    DetectionLogTable(std::string objectName, DatabaseName database, const std::string& tableName,
                      long long pruneAbove, int keepRows);

    // The table's database file (the registry's shared name).
    std::string databaseFile() const { return shared(database); }

private:
    const DatabaseName database;
    const std::string tableName;
    const long long pruneAbove;
    const int keepRows;
};

}
