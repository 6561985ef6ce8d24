/*
 * Keeps the process-wide image-collection switches in a mutex-guarded map and mirrors them in the
 * datacollectionevent table. syncFlags seeds the table from the switches in memory. read first
 * replays writes that failed, then loads table rows through callback. update writes one row and
 * sets the switch in memory. The static queries let any thread test the switches. The pending map
 * records failed writes so that a later read cannot restore a stale table value over them.
 */
#include "storage/DataCollectionEventTable.h"

#include "storage/SqlDatabase.h"
#include "util/Debug.h"

namespace {

// The starting state: each known feature present and off. It is used both at static initialisation
// and by resetForTesting.
std::unordered_map<std::string, bool> allOff()
{
    std::unordered_map<std::string, bool> result;
    for (const auto& flag : DataCollectionEventTable::knownFlags())
        result.emplace(flag, false);
    return result;
}

}

std::mutex DataCollectionEventTable::lock;
std::unordered_map<std::string, bool> DataCollectionEventTable::flags = allOff();
std::unordered_map<std::string, int> DataCollectionEventTable::pending;

DataCollectionEventTable::DataCollectionEventTable() : BasicTable("datacollectionevent") {}

const std::vector<std::string>& DataCollectionEventTable::knownFlags()
{
    static const std::vector<std::string> names = {
        "OpeningClosingHoursRawImageSnapshot", "CrowdedSceneRectifiedImageSnapshot",
        "LiveviewChangedRawImagePairSnapshot", "PeriodicImageSnapshot",
        "PathMapImageGenerator",               "FlickeringDetectionRawImageSnapshot",
        "DepthMapDetectionImageSnapshot",
    };
    return names;
}

std::string DataCollectionEventTable::createStatement() const
{
    return "CREATE TABLE IF NOT EXISTS " + name + " (flag TEXT, value TEXT);";
}

void DataCollectionEventTable::syncFlags() const
{
    // getFlags returns a copy taken under the lock, so the SQL below runs without holding it.
    // Features added through update are included in the kept set.
    const auto switches = getFlags();
    std::string known;
    for (const auto& [flag, on] : switches)
        known += (known.empty() ? "" : ", ") + sqlDatabase::quote(flag);
    sqlDatabase::exec(getDatabase(), "DELETE FROM " + name + " WHERE flag NOT IN (" + known + ");");
    for (const auto& [flag, on] : switches) {
        const std::string quoted = sqlDatabase::quote(flag);
        // The row is inserted only when missing, so a value already in the table wins over the
        // switch in memory.
        sqlDatabase::exec(getDatabase(), "INSERT INTO " + name + " (flag,value) SELECT " + quoted + ",'" +
                                             (on ? "1" : "0") + "' WHERE NOT EXISTS(SELECT flag FROM " + name +
                                             " where flag = " + quoted + ");");
    }
}

int DataCollectionEventTable::read() const
{
    // pending is copied and the lock released before calling update, because update takes the same
    // non-recursive mutex.
    std::unordered_map<std::string, int> retry;
    {
        std::lock_guard<std::mutex> guard(lock);
        retry = pending;
    }
    for (const auto& [flag, value] : retry)
        update(flag, value);
    // The result of the SELECT is returned; failures of the replayed updates are not.
    return sqlDatabase::exec(getDatabase(), "SELECT * FROM " + name, callback);
}

int DataCollectionEventTable::callback(void*, int columns, char** values, char**)
{
    if (columns < 2)
        return 0;
    const std::string flag = sqlDatabase::columnText(values, 0);
    const std::string value = sqlDatabase::columnText(values, 1);
    std::lock_guard<std::mutex> guard(lock);
    const auto entry = flags.find(flag);
    // find, not operator[], so unknown names never enter the map. A feature with a pending value
    // keeps its in-memory switch over the row.
    if (entry == flags.end() || pending.count(flag) != 0)
        return 0;
    try {
        // std::stoi reads a leading integer: "0" is off, while "2" and "12abc" are on. "abc"
        // throws std::invalid_argument and a huge number throws std::out_of_range; both are
        // caught.
        entry->second = std::stoi(value) != 0;
    } catch (const std::exception&) {
        cDebug << "Unable to set value of " << flag << " to " << value << std::endl;
    }
    return 0;
}

int DataCollectionEventTable::update(const std::string& flag, int value) const
{
    const int result = sqlDatabase::exec(getDatabase(), "UPDATE " + name + " SET value = " + std::to_string(value) +
                                                            " WHERE flag = " + sqlDatabase::quote(flag) + ";");
    std::lock_guard<std::mutex> guard(lock);
    // Memory follows the requested value even when the table write failed, and operator[] adds a
    // name not yet known.
    flags[flag] = value != 0;
    if (result == 0)
        pending.erase(flag);
    else
        pending[flag] = value;
    return result;
}

bool DataCollectionEventTable::isOn(const std::string& flag)
{
    std::lock_guard<std::mutex> guard(lock);
    const auto entry = flags.find(flag);
    return entry != flags.end() && entry->second;
}

bool DataCollectionEventTable::anyOn()
{
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& [flag, on] : flags)
        if (on)
            return true;
    return false;
}

std::map<std::string, bool> DataCollectionEventTable::getFlags()
{
    std::lock_guard<std::mutex> guard(lock);
    return {flags.begin(), flags.end()};
}

void DataCollectionEventTable::resetForTesting()
{
    std::lock_guard<std::mutex> guard(lock);
    flags = allOff();
    pending.clear();
}
