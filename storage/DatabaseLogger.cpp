/*
 * Holds a log level per source in a static map of atomics, mirrored to the logToggles table of the
 * main database, and keeps the kestrineLog table of the log database trimmed. create makes both
 * tables. syncToggles removes unknown toggle rows and seeds the missing ones, and readToggles
 * loads the levels through toggleCallback. prune and pruneWhileRunning count rows through
 * countCallback, which raises the static pruneNeeded flag, and keep the newest 2000 rows when it
 * is raised. timeSource supplies write times and can be replaced for tests.
 */
#include "storage/DatabaseLogger.h"

#include <ctime>
#include <stdexcept>

#include "storage/SqlDatabase.h"
#include "util/Debug.h"

namespace {

// The sources, in channel order.
constexpr const char* sourceNames[] = {
    "KestrineLogTable", "RecordVideoController", "StereoImageAnalyzer", "StereoImageDeepAnalyzer", "HttpHandler",
    "DataCollection",   "StaffExclusionButton",  "RabbitMQ",            "Tracking",                "Counting",
    "TofStaffExclusion", "System",               "Classifier",          "PathLog",                 "Param",
};

// The fifteen source names are the only keys; toggleCallback changes values of existing entries
// only, so the key set stays fixed.
std::unordered_map<std::string, std::atomic<int>> defaultLevels()
{
    std::unordered_map<std::string, std::atomic<int>> levels;
    for (const char* name : sourceNames)
        levels[name] = DatabaseLogger::defaultLevel;
    return levels;
}

std::int64_t systemSeconds()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string mainDatabase()
{
    return sqlDatabase::BasicTable::getDatabase();
}

std::string logDatabase()
{
    return sqlDatabase::BasicTable::shared(sqlDatabase::DatabaseName::Log);
}

}

std::unordered_map<std::string, std::atomic<int>> DatabaseLogger::logLevels = defaultLevels();
std::mutex DatabaseLogger::logMutex;
std::int64_t DatabaseLogger::latestWriteTime = 0;
bool DatabaseLogger::pruneNeeded = false;
long long DatabaseLogger::writesSinceCheck = 0;
std::function<std::int64_t()> DatabaseLogger::timeSource = systemSeconds;

// Each member is given the name at its index, so the member order here must match sourceNames.
DatabaseLogger::DatabaseLogger()
    : BasicTable("logToggles"),
      kestrineLogTableLog(sourceNames[0]),
      recordVideoControllerLog(sourceNames[1]),
      stereoImageAnalyzerLog(sourceNames[2]),
      stereoImageDeepAnalyzerLog(sourceNames[3]),
      httpHandlerLog(sourceNames[4]),
      dataCollectionLog(sourceNames[5]),
      staffExclusionButtonLog(sourceNames[6]),
      rabbitMQLog(sourceNames[7]),
      trackingLog(sourceNames[8]),
      countingLog(sourceNames[9]),
      tofStaffExclusionLog(sourceNames[10]),
      systemLog(sourceNames[11]),
      classifierLog(sourceNames[12]),
      pathLogLog(sourceNames[13]),
      paramLog(sourceNames[14])
{
}

void DatabaseLogger::create()
{
    // Levels are stored as TEXT and parsed back with std::stoi when read.
    sqlDatabase::exec(mainDatabase(), "CREATE TABLE IF NOT EXISTS " + name + " (param TEXT, value TEXT);");
    sqlDatabase::exec(logDatabase(), "CREATE TABLE IF NOT EXISTS kestrineLog (timestamp DATETIME, objectName"
                                     " varchar(255) not null, logLevel varchar(255) not null, logMessage varchar(255)"
                                     " not null)");
}

void DatabaseLogger::syncToggles()
{
    std::string known;
    for (const auto& entry : logLevels)
        known += sqlDatabase::quote(entry.first) + ", ";
    // Every name is followed by ", " and the final one is cut off. The map always holds fifteen
    // names, so there is always something to cut.
    known.resize(known.size() - 2);
    // A row without a source name is no known source either.
    sqlDatabase::exec(mainDatabase(), "DELETE FROM " + name + " WHERE param IS NULL OR param NOT IN (" + known + ");");

    for (const auto& entry : logLevels) {
        const std::string source = sqlDatabase::quote(entry.first);
        // The level is written as quoted text, for example 3 becomes '3'.
        const std::string level = sqlDatabase::quote(std::to_string(entry.second.load(std::memory_order_relaxed)));
        // Rows that already exist keep their value, so levels saved in the table override the
        // defaults at the next readToggles.
        sqlDatabase::exec(mainDatabase(), "INSERT INTO " + name + " (param,value) SELECT " + source + "," + level
                                              + " WHERE NOT EXISTS(SELECT param FROM " + name
                                              + " where param = " + source + ");");
    }
}

int DatabaseLogger::toggleCallback(void*, int columnCount, char** columns, char**)
{
    if (columnCount < 2 || columns == nullptr || columns[0] == nullptr)
        return 0;
    const std::string source = columns[0];
    const auto entry = logLevels.find(source);
    if (entry == logLevels.end())
        return 0;
    if (columns[1] == nullptr) {
        cDebug << "Unable to set value of " << source << " to NULL" << std::endl;
        return 0;
    }
    const std::string value = columns[1];
    try {
        // A non-numeric value throws std::invalid_argument and an oversized one std::out_of_range;
        // both derive from std::logic_error and leave the level unchanged.
        entry->second.store(std::stoi(value), std::memory_order_relaxed);
    } catch (const std::logic_error&) {
        cDebug << "Unable to set value of " << source << " to " << value << std::endl;
    }
    return 0;
}

void DatabaseLogger::readToggles()
{
    sqlDatabase::exec(mainDatabase(), "SELECT * FROM " + name + ";", toggleCallback);
}

int DatabaseLogger::countCallback(void*, int columnCount, char** columns, char**)
{
    if (columnCount < 1 || columns == nullptr || columns[0] == nullptr)
        return 0;
    try {
        // The callback only ever sets the flag, so each caller clears pruneNeeded before running
        // the count.
        if (std::stoll(columns[0]) > pruneThreshold)
            pruneNeeded = true;
    } catch (const std::logic_error&) {
    }
    return 0;
}

void DatabaseLogger::prune()
{
    std::unique_lock<std::mutex> lock(logMutex);
    // The write time is stamped under logMutex.
    stampLatestWrite();
    writesSinceCheck = 0;
    pruneNeeded = false;
    sqlDatabase::exec(logDatabase(), "SELECT COUNT(*) FROM kestrineLog;", countCallback);
    if (!pruneNeeded) {
        // The mutex is released so the logging call runs without logMutex held, and it is retaken
        // before VACUUM.
        lock.unlock();
        kestrineLogTableLog.debug("Log clearing is not required");
        return;
    }
    // Rows of one second keep their insertion order, so the newest are kept.
    sqlDatabase::exec(logDatabase(), "DELETE FROM kestrineLog WHERE ROWID NOT IN (SELECT ROWID FROM kestrineLog"
                                     " ORDER BY TIMESTAMP DESC, ROWID DESC LIMIT 2000)");
    lock.unlock();
    kestrineLogTableLog.info("Cleared historical logs (Exceeded 3000 row limit)");
    lock.lock();
    // VACUUM rebuilds the file to give the freed pages back to the file system, which the
    // running-time pruning skips.
    sqlDatabase::exec(logDatabase(), "VACUUM;");
}

void DatabaseLogger::pruneWhileRunning()
{
    // The row count runs only on every pruneCheckInterval-th call; all other calls return right
    // after the increment. No lock is taken here.
    if (++writesSinceCheck < pruneCheckInterval)
        return;
    writesSinceCheck = 0;
    pruneNeeded = false;
    sqlDatabase::exec(logDatabase(), "SELECT COUNT(*) FROM kestrineLog;", countCallback);
    if (!pruneNeeded)
        return;
    pruneNeeded = false;
    // The freed pages are reused by the next rows, so the file stops growing
    // without the vacuum that start-up does.
    sqlDatabase::exec(logDatabase(), "DELETE FROM kestrineLog WHERE ROWID NOT IN (SELECT ROWID FROM kestrineLog"
                                     " ORDER BY TIMESTAMP DESC, ROWID DESC LIMIT 2000)");
    // Reported on the debug stream, not through a log channel.
    cDebug << "Cleared historical logs (Exceeded 3000 row limit)" << std::endl;
}

void DatabaseLogger::setClockForTesting(std::function<std::int64_t()> clock)
{
    std::lock_guard<std::mutex> guard(logMutex);
    // Passing an empty function restores the system clock.
    timeSource = clock ? std::move(clock) : std::function<std::int64_t()>(systemSeconds);
}

std::int64_t DatabaseLogger::stampLatestWrite()
{
    latestWriteTime = timeSource();
    return latestWriteTime;
}
