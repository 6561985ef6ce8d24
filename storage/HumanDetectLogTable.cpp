/*
 * Defines the human-detect log table in its own database. create() builds it and widens an older
 * table, insertStatement() composes the row text and insert() runs it. Pruning comes from
 * DetectionLogTable, with a limit of 2000 rows of which 1000 are kept.
 */
#include "storage/HumanDetectLogTable.h"

#include "storage/SqlDatabase.h"

namespace sqlDatabase {

const std::string HumanDetectLogTable::logTableName = "humanDetectLog";

HumanDetectLogTable::HumanDetectLogTable()
    : DetectionLogTable("HumanDetectLog", DatabaseName::HumanDetectLog, logTableName, 2000, 1000)
{
}

void HumanDetectLogTable::create()
{
    const std::string file = databaseFile();
    exec(file, "CREATE TABLE IF NOT EXISTS " + logTableName
                   + " (timestamp DATETIME, humanInCount INTEGER, nonHumanInCount INTEGER, humanOutCount INTEGER, "
                     "nonHumanOutCount INTEGER, humanNoCount INTEGER, nonHumanNoCount INTEGER);");
    // ALTER TABLE appends columns at the end, so on old and new tables alike the three
    // unclassified counts follow the six original counts, the order insertStatement relies on.
    exec(file, "ALTER TABLE " + logTableName + " ADD COLUMN unclassifiedInCount INTEGER;");
    exec(file, "ALTER TABLE " + logTableName + " ADD COLUMN unclassifiedOutCount INTEGER;");
    exec(file, "ALTER TABLE " + logTableName + " ADD COLUMN unclassifiedNoCount INTEGER;");
}

std::string HumanDetectLogTable::insertStatement(long timestamp, int humanInCount, int nonHumanInCount,
                                                 int humanOutCount, int nonHumanOutCount, int humanNoCount,
                                                 int nonHumanNoCount, int unclassifiedInCount,
                                                 int unclassifiedOutCount, int unclassifiedNoCount)
{
    // Values go in by position, not by column name: insertStatement(100,1,2,3,4,5,6,7,8,9) gives
    // "INSERT INTO humanDetectLog VALUES(100,1,2,3,4,5,6,7,8,9);". The timestamp is stored as a
    // plain number, which is what prune's ORDER BY TIMESTAMP sorts on.
    std::string statement = "INSERT INTO " + logTableName + " VALUES(" + std::to_string(timestamp);
    for (int value : {humanInCount, nonHumanInCount, humanOutCount, nonHumanOutCount, humanNoCount, nonHumanNoCount,
                      unclassifiedInCount, unclassifiedOutCount, unclassifiedNoCount})
        statement += "," + std::to_string(value);
    return statement + ");";
}

void HumanDetectLogTable::insert(long timestamp, int humanInCount, int nonHumanInCount, int humanOutCount,
                                 int nonHumanOutCount, int humanNoCount, int nonHumanNoCount, int unclassifiedInCount,
                                 int unclassifiedOutCount, int unclassifiedNoCount)
{
    exec(databaseFile(), insertStatement(timestamp, humanInCount, nonHumanInCount, humanOutCount, nonHumanOutCount,
                                         humanNoCount, nonHumanNoCount, unclassifiedInCount, unclassifiedOutCount,
                                         unclassifiedNoCount));
}

}
