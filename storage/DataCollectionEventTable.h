#pragma once

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/BasicTable.h"

// The on/off switches of the image-collection features, one row per feature
// in the `datacollectionevent` table of the main database (flag, value: 0 off,
// any other integer on). The process-wide switches start off; the table is
// kept in step with the known features at start, read at each full refresh
// and by the data-collection manager, and a one-shot feature switches itself
// off through update(). The switches are guarded: any thread may read them.
class DataCollectionEventTable : public sqlDatabase::BasicTable {
public:
    DataCollectionEventTable();

    // The seven known features, in their fixed order.
    static const std::vector<std::string>& knownFlags();

    // "CREATE TABLE IF NOT EXISTS datacollectionevent (flag TEXT, value TEXT);"
    std::string createStatement() const;
    // Deletes the rows of unknown features and inserts each known feature
    // that has no row, with its current switch; existing rows are kept.
    void syncFlags() const;
    // Writes the pending switch values again, then runs
    // "SELECT * FROM datacollectionevent" on the main database with callback.
    int read() const;
    // Row callback: first column the feature, second its value. Unknown
    // features are ignored; a value that is not an integer is reported on the
    // debug stream and leaves the switch as it was. Always returns 0.
    static int callback(void* arg, int columns, char** values, char** names);
    // Stores the switch of one feature in the table and in memory (a feature
    // not yet known is added in memory). When the table cannot be written the
    // value is kept as pending: reads keep the switch as it was set here and
    // write it again, so a stale row never switches a feature back. Returns
    // the statement's result (0 written).
    int update(const std::string& flag, int value) const;
    int update(const std::string& flag, bool value) const { return update(flag, value ? 1 : 0); }

    // The switch of a feature (false for a name that is not known).
    static bool isOn(const std::string& flag);
    static bool anyOn();
    static std::map<std::string, bool> getFlags();

    // Every known feature off again, added names removed (tests start from program start).
    static void resetForTesting();

private:
    static std::mutex lock;
    static std::unordered_map<std::string, bool> flags;
    // Switch values set in memory whose table write failed, by feature.
    static std::unordered_map<std::string, int> pending;
};
