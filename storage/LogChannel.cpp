/*
 * Implements the logger of one source. Each severity method funnels into logAt(), which checks the
 * shared level entry, and then into write(). Under the process-wide log mutex, write() stamps the
 * time, prints the line, inserts the row into the log database and lets DatabaseLogger check
 * whether pruning is due.
 */
#include "storage/LogChannel.h"

#include "storage/DatabaseLogger.h"
#include "storage/SqlDatabase.h"
#include "util/Debug.h"

namespace {

constexpr int debugLevel = 1;
constexpr int infoLevel = 2;
constexpr int warningLevel = 3;
constexpr int errorLevel = 4;
constexpr int criticalLevel = 5;

}

// The parameter has already been moved into the member, so the lookup must use this->source; this
// works only because source is declared before level.
LogChannel::LogChannel(std::string source)
    : source(std::move(source)), level(&DatabaseLogger::logLevels[this->source])
{
}

void LogChannel::debug(const std::string& message) { logAt(debugLevel, "DEBUG", message); }
void LogChannel::info(const std::string& message) { logAt(infoLevel, "INFO", message); }
void LogChannel::warning(const std::string& message) { logAt(warningLevel, "WARNING", message); }

std::function<void(const std::string&)> LogChannel::warningSink()
{
    return [this](const std::string& message) { warning(message); };
}
void LogChannel::error(const std::string& message) { logAt(errorLevel, "ERROR", message); }
void LogChannel::critical(const std::string& message) { logAt(criticalLevel, "CRITICAL", message); }

void LogChannel::logAt(int severity, const char* levelWord, const std::string& message)
{
    const int current = level->load(std::memory_order_relaxed);
    // For example, at level 3 warning, error and critical pass while debug and info do not; level
    // 0 passes nothing.
    if (current >= debugLevel && current <= severity)
        write(message, levelWord);
}

void LogChannel::write(const std::string& message, const char* levelWord)
{
    // Holding the mutex across the stamp, print, insert and prune check keeps rows, printed lines
    // and the write count in one order across threads.
    std::lock_guard<std::mutex> guard(DatabaseLogger::logMutex);
    const std::int64_t now = DatabaseLogger::stampLatestWrite();
    cDebug << source << "::" << now << "::" << levelWord << "::" << message << std::endl;
    // The values are bound: a message is stored whole whatever bytes it
    // holds, a NUL byte included.
    static const std::string insert =
        std::string("INSERT INTO ") + DatabaseLogger::logTableName + " VALUES(?1,?2,?3,?4);";
    sqlDatabase::execBound(sqlDatabase::BasicTable::shared(sqlDatabase::DatabaseName::Log), insert,
                           {std::to_string(now), source, levelWord, message});
    DatabaseLogger::pruneWhileRunning();
}
