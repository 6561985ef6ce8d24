/*
 * Writes finished paths into hourly SQLite files and rotates between them. logPath turns a record
 * into one statement, advances the shared path id and row count, and queues a job that calls
 * executeInsert. The rotation thread in run() holds the table lock except while it waits, so each
 * insert sees a whole rotation. rotate() points currentFilePath at the hour file and reloads both
 * counters from it through the two row callbacks.
 */
#include "storage/PathLogTable.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

#include "storage/DatabaseLogger.h"
#include "storage/SqlDatabase.h"
#include "storage/SqlNumber.h"
#include "util/Debug.h"
#include "util/HostKind.h"
#include "util/ProcessQueue.h"

namespace sqlDatabase {

int PathLogTable::nextPathId = 1;
int PathLogTable::rowCount = 0;
std::mutex PathLogTable::counterMutex;

namespace {

constexpr std::time_t secondsPerHour = 3600;

// Saturates instead of wrapping, so the counters stop at INT_MAX.
int clampToInt(long long value)
{
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}

PathLogTable::Clock PathLogTable::systemClock()
{
    Clock clock;
    clock.now = [] { return std::time(nullptr); };
    clock.localHour = [](std::time_t time) {
        std::tm local{};
        // localtime_r fills a caller-owned struct, so the rotation thread does not share
        // localtime's static buffer.
        localtime_r(&time, &local);
        return local.tm_hour;
    };
    return clock;
}

PathLogTable::PathLogTable(DatabaseLogger& logger) : PathLogTable(logger, systemClock()) {}

PathLogTable::PathLogTable(DatabaseLogger& logger, Clock clock)
    : BasicTable("person"),
      log(logger.getPathLogLog()),
      clock(std::move(clock)),
      insertQueue(std::make_unique<ProcessQueue>(queueCapacity, 0, 0))
{
}

PathLogTable::~PathLogTable()
{
    {
        std::lock_guard<std::mutex> guard(tableMutex);
        // Set under the table lock so that run() cannot test stop and then miss this notification
        // before it waits.
        stop = true;
    }
    wakeUp.notify_all();
    {
        // Holding startLock keeps start() from launching a thread while this one is being joined.
        std::lock_guard<std::mutex> guard(startLock);
        if (rotationThread.joinable())
            rotationThread.join();
    }
    // The insert queue's jobs use the table lock and the file path: the
    // queue goes before them.
    insertQueue.reset();
}

void PathLogTable::start()
{
    std::lock_guard<std::mutex> guard(startLock);
    // A thread that has exited but was not joined still blocks a restart.
    if (running.load() || rotationThread.joinable())
        return;
    rotationThread = std::thread([this] { run(); });
}

std::string PathLogTable::insertStatement(const std::string& table, const PathLogRecord& record)
{
    if (record.points.empty())
        return "";
    std::string statement = "INSERT INTO " + table
                            + " (timestamp, totalFrameCount, id, combineObjectTypeID, frame, x, y, x3d, y3d, height) "
                              "VALUES";
    const std::string common = std::to_string(static_cast<long long>(record.timestamp)) + ", "
                               + std::to_string(record.totalFrameCount) + ", " + std::to_string(record.id) + ", "
                               + std::to_string(record.combineObjectTypeID) + ", ";
    for (const PathLogPoint& point : record.points) {
        statement += "(" + common + std::to_string(point.frame) + ", " + std::to_string(point.x) + ", "
                     + std::to_string(point.y) + ", " + floatLiteral(point.x3d) + ", " + floatLiteral(point.y3d)
                     + ", " + floatLiteral(point.height) + "),";
    }
    // The comma after the last tuple becomes the terminator; the empty check above guarantees
    // there is one. Two points give "VALUES(...),(...);".
    statement.back() = ';';
    return statement;
}

void PathLogTable::logPath(const PathLogRecord& record)
{
    if (record.points.empty())
        return;
    // The count is checked before the path is added, so a file can go past rowLimit by one path.
    // 19990 rows plus a 50-point path give 20040, and later paths are refused until a rotation
    // reloads the count.
    if (getRowCount() > rowLimit)
        return;
    std::string statement = insertStatement(name, record);
    insertQueue->push([this, statement = std::move(statement)]() mutable { executeInsert(std::move(statement)); });
    // The counters advance when the statement is queued, not when it runs.
    addPathId(1);
    addRowCount(clampToInt(static_cast<long long>(record.points.size())));
}

void PathLogTable::executeInsert(std::string statement)
{
    std::lock_guard<std::mutex> guard(tableMutex);
    log.debug("Inserting new entry to path table");
    // Before the first rotation there is no file, so the statement is discarded.
    if (currentFilePath.empty()) {
        cDebug << "Path log not started; path dropped" << std::endl;
        return;
    }
    exec(currentFilePath, statement);
}

void PathLogTable::clockChanged()
{
    {
        // Taken so the notification cannot fall between the rotation
        // thread's clock check and its wait.
        std::lock_guard<std::mutex> guard(tableMutex);
    }
    wakeUp.notify_all();
}

std::string PathLogTable::folder() const
{
    std::string folder = shared(DatabaseName::PathLogFolder);
    if (folder.empty())
        folder = defaultLocation(DatabaseName::PathLogFolder, hostKind::isDevelopmentHost());
    return folder;
}

std::time_t PathLogTable::rotate()
{
    log.info("Running hourly path log rotation. Current path ID: " + std::to_string(getPathId()));

    const std::string directory = folder();
    // mkdir's mode is masked by the umask; chmod sets it exactly, without
    // touching the process-wide umask that other threads' files depend on.
    if (::mkdir(directory.c_str(), 0777) == 0) {
        ::chmod(directory.c_str(), 0777);
        log.info("Created person recording DB path: " + directory);
    }

    const std::time_t now = clock.now();
    // A local hour of 14 selects path_14.db, so the same file is reused every day at that hour.
    currentFilePath = directory + "/path_" + std::to_string(clock.localHour(now)) + ".db";

    exec(currentFilePath, "CREATE TABLE IF NOT EXISTS " + name
                              + " (timestamp DATETIME, totalFrameCount INTEGER, id INTEGER, combineObjectTypeID "
                                "INTEGER, frame INTEGER, x INTEGER, y INTEGER, x3d REAL, y3d REAL, height REAL);");
    exec(currentFilePath, "DELETE FROM " + name + " WHERE timestamp < "
                              + std::to_string(static_cast<long long>(now - secondsPerHour)) + ";");
    // Shifts the ids so that the smallest one left is 1: ids 37 to 40 become 1 to 4.
    exec(currentFilePath, "UPDATE " + name + " SET id=id-(SELECT MIN(id) FROM " + name + ") + 1;");
    // Set first because the query returns no row on an empty table, which leaves the next id at 1.
    setPathId(1);
    exec(currentFilePath, "SELECT id FROM " + name + " WHERE id = (SELECT MAX(id) FROM " + name + ") LIMIT 1;",
         maxIdCallback, nullptr);
    setRowCount(0);
    exec(currentFilePath, "SELECT COUNT(*) FROM " + name + ";", rowCountCallback, nullptr);

    // The next full hour: now 7265 gives (7265 / 3600 + 1) * 3600 = 10800.
    const std::time_t wake = (now / secondsPerHour + 1) * secondsPerHour;
    log.info("Beginning to log for " + currentFilePath + ", with starting ID: " + std::to_string(getPathId())
             + ", number of rows: " + std::to_string(getRowCount()) + ". Waiting for next logging on timestamp "
             + std::to_string(static_cast<long long>(wake)));
    return wake;
}

void PathLogTable::run()
{
    // The lock is held for the whole loop and released only inside wait_for; this is what keeps
    // inserts and rotations apart.
    std::unique_lock<std::mutex> lock(tableMutex);
    running = true;
    while (!stop) {
        const std::time_t wake = rotate();
        ++rotations;
        while (!stop) {
            // The clock is read again after every wake-up, so spurious wake-ups, clockChanged()
            // and clock jumps all end up at this test.
            const std::time_t now = clock.now();
            if (now >= wake)
                break;
            const std::chrono::milliseconds remaining = std::chrono::seconds(wake - now);
            // Sleeps at most recheck, so a clock set forward is noticed within that time even
            // without clockChanged().
            wakeUp.wait_for(lock, std::min(remaining, clock.recheck));
        }
    }
}

std::string PathLogTable::getCurrentFilePath()
{
    std::lock_guard<std::mutex> guard(tableMutex);
    return currentFilePath;
}

int PathLogTable::getPendingInserts()
{
    return insertQueue->getQueueSize();
}

int PathLogTable::getPathId()
{
    std::lock_guard<std::mutex> guard(counterMutex);
    return nextPathId;
}

void PathLogTable::setPathId(int value)
{
    std::lock_guard<std::mutex> guard(counterMutex);
    nextPathId = value;
}

void PathLogTable::addPathId(int value)
{
    std::lock_guard<std::mutex> guard(counterMutex);
    nextPathId = clampToInt(static_cast<long long>(nextPathId) + value);
}

int PathLogTable::getRowCount()
{
    std::lock_guard<std::mutex> guard(counterMutex);
    return rowCount;
}

void PathLogTable::setRowCount(int value)
{
    std::lock_guard<std::mutex> guard(counterMutex);
    rowCount = value;
}

void PathLogTable::addRowCount(int value)
{
    std::lock_guard<std::mutex> guard(counterMutex);
    rowCount = clampToInt(static_cast<long long>(rowCount) + value);
}

int PathLogTable::maxIdCallback(void*, int columnCount, char** values, char**)
{
    if (columnCount == 0 || values == nullptr) {
        setPathId(1);
        return 0;
    }
    // The next id follows the largest one in the file.
    setPathId(clampToInt(static_cast<long long>(lenientInt(values[0])) + 1));
    return 0;
}

int PathLogTable::rowCountCallback(void*, int columnCount, char** values, char**)
{
    setRowCount((columnCount == 0 || values == nullptr) ? 0 : lenientInt(values[0]));
    return 0;
}

}
