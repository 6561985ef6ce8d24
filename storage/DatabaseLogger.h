#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "storage/BasicTable.h"
#include "storage/LogChannel.h"
#include "util/HealthChecker.h"

// The program's log: one channel per source, each with its own level kept in
// the level table "logToggles" of the main database, and the log table
// "kestrineLog" in the log database, kept below its row limit by prune().
// One object exists, owned by ParamHandler; components reach their channel
// through ParamHandler::getDatabaseLogger().
class DatabaseLogger : public sqlDatabase::BasicTable {
public:
    DatabaseLogger();

    // Creates the level table (main database) and the log table (log database).
    void create();
    // Makes the level table hold exactly one row per known source: rows of
    // unknown sources are deleted, missing sources get their current level.
    void syncToggles();
    // Row callback of "SELECT * FROM logToggles" on the main database: sets
    // the level of each known source; an unreadable value is reported on the
    // debug stream and leaves the level unchanged. Always returns 0.
    static int toggleCallback(void* unused, int columnCount, char** columns, char** columnNames);
    // Runs that query (what ParamHandler's refreshes do).
    void readToggles();
    // Above 3000 rows keeps the newest 2000, then vacuums (at start-up).
    void prune();

    LogChannel& getKestrineLogTableLog() { return kestrineLogTableLog; }
    LogChannel& getRecordVideoControllerLog() { return recordVideoControllerLog; }
    LogChannel& getStereoImageAnalyzerLog() { return stereoImageAnalyzerLog; }
    // A watchdog's alerts on the "StereoImageAnalyzer" channel (error, and
    // critical for the exit); the logger must outlive the watchdog.
    HealthChecker::AlertSink healthAlerts()
    {
        return {[this](const std::string& message) { stereoImageAnalyzerLog.error(message); },
                [this](const std::string& message) { stereoImageAnalyzerLog.critical(message); }};
    }
    LogChannel& getStereoImageDeepAnalyzerLog() { return stereoImageDeepAnalyzerLog; }
    LogChannel& getHttpHandlerLog() { return httpHandlerLog; }
    LogChannel& getDataCollectionLog() { return dataCollectionLog; }
    LogChannel& getStaffExclusionButtonLog() { return staffExclusionButtonLog; }
    LogChannel& getRabbitMQLog() { return rabbitMQLog; }
    LogChannel& getTrackingLog() { return trackingLog; }
    LogChannel& getCountingLog() { return countingLog; }
    LogChannel& getTofStaffExclusionLog() { return tofStaffExclusionLog; }
    LogChannel& getSystemLog() { return systemLog; }
    LogChannel& getClassifierLog() { return classifierLog; }
    LogChannel& getPathLogLog() { return pathLogLog; }
    LogChannel& getParamLog() { return paramLog; }

    static constexpr int defaultLevel = 2;
    // Pruning starts above pruneThreshold rows and keeps the newest 2000.
    static constexpr long long pruneThreshold = 3000;
    static constexpr const char* logTableName = "kestrineLog";
    // While running, every pruneCheckInterval-th row written checks the row
    // count and, above pruneThreshold, keeps the newest 2000, so no source of
    // log rows can grow the log database without limit.
    static constexpr long long pruneCheckInterval = 500;

    // Level of every known source. Entries are never removed, so a channel's
    // pointer to its entry stays valid for the life of the process.
    static std::unordered_map<std::string, std::atomic<int>> logLevels;
    // Serialises log writes and pruning across the whole process.
    static std::mutex logMutex;

    // Replaces the clock (seconds since the epoch); nullptr restores the system clock.
    static void setClockForTesting(std::function<std::int64_t()> clock);

private:
    friend class LogChannel;

    // The current time, stored as the time of the latest write. Needs logMutex.
    static std::int64_t stampLatestWrite();
    // Called after each row written, with logMutex held.
    static void pruneWhileRunning();
    static int countCallback(void* unused, int columnCount, char** columns, char** columnNames);

    static std::int64_t latestWriteTime;
    static bool pruneNeeded;
    static long long writesSinceCheck;
    static std::function<std::int64_t()> timeSource;

    LogChannel kestrineLogTableLog;
    LogChannel recordVideoControllerLog;
    LogChannel stereoImageAnalyzerLog;
    LogChannel stereoImageDeepAnalyzerLog;
    LogChannel httpHandlerLog;
    LogChannel dataCollectionLog;
    LogChannel staffExclusionButtonLog;
    LogChannel rabbitMQLog;
    LogChannel trackingLog;
    LogChannel countingLog;
    LogChannel tofStaffExclusionLog;
    LogChannel systemLog;
    LogChannel classifierLog;
    LogChannel pathLogLog;
    LogChannel paramLog;
};
