/*
 * Keeps the process-wide database names behind one mutex and applies each table object's rule for
 * adopting or restoring them. An object's own copy is set once from a non-empty value; from then
 * on setDatabase writes it back to the shared name.
 */
#include "storage/BasicTable.h"

#include <mutex>

#include "util/DevicePath.h"

namespace sqlDatabase {
namespace {

std::mutex sharedLock;
std::array<std::string, databaseNameCount> sharedNames;

constexpr std::array<const char*, databaseNameCount> fileNames = {
    "kestrine",           "counting.db",         "heatMapCounting.db", "eslTag.db",
    "multiZone.db",       "queueCounting.db",    "eventRaw.db",        "videoSchedule.db",
    "kestrineLog.db",     "humanDetectLog.db",   "brightnessDetectLog.db",
    "occupancyCount.db",  "pathLog",
};

constexpr const char* productionFolder = "/home/pi/Kestrine/";
constexpr const char* developmentFolder = "/home/pi/projects/Kestrine/";

// Enum values run 0 to 12 in the order of fileNames, so one value indexes both arrays.
std::size_t index(DatabaseName which) { return static_cast<std::size_t>(which); }

}

std::string BasicTable::shared(DatabaseName which)
{
    std::lock_guard<std::mutex> guard(sharedLock);
    return sharedNames[index(which)];
}

std::string BasicTable::defaultLocation(DatabaseName which, bool developmentHost)
{
    return devicePath(std::string(developmentHost ? developmentFolder : productionFolder) + fileNames[index(which)]);
}

int BasicTable::setDatabase(DatabaseName which, const std::string& value)
{
    std::lock_guard<std::mutex> guard(sharedLock);
    std::string& ownName = own[index(which)];
    std::string& sharedName = sharedNames[index(which)];
    // An own copy is pushed back; otherwise a non-empty value becomes both shared and own;
    // otherwise the shared name is emptied.
    if (!ownName.empty()) {
        if (sharedName != ownName)
            sharedName = ownName;
    } else if (!value.empty()) {
        sharedName = value;
        ownName = sharedName;
    } else if (!sharedName.empty()) {
        sharedName.clear();
    }
    return 0;
}

void BasicTable::syncAllDatabase()
{
    for (std::size_t i = 0; i < databaseNameCount; ++i)
        setDatabase(static_cast<DatabaseName>(i), shared(static_cast<DatabaseName>(i)));
}

void BasicTable::refreshDatabaseName()
{
    for (std::size_t i = 0; i < databaseNameCount; ++i)
        setDatabase(static_cast<DatabaseName>(i), std::string());
}

void BasicTable::resetSharedNamesForTesting()
{
    std::lock_guard<std::mutex> guard(sharedLock);
    // Own copies stay, so an existing object's next setDatabase restores its names.
    for (auto& n : sharedNames)
        n.clear();
}

}
