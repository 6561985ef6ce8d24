#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "storage/BasicTable.h"
#include "storage/PathLogRecord.h"

class DatabaseLogger;
class LogChannel;
class ProcessQueue;

namespace sqlDatabase {

// The hourly path log: the floor path of every finished person, kept one
// hour at a time in path_0.db ... path_23.db (one file per local hour of the
// day) of the path-log folder, table "person", one row per point.
//
// logPath (the analysis worker, through tracking) only builds one multi-row
// INSERT per path and queues it (capacity 200; a full queue drops the path);
// the queue's worker runs it on the file of the latest rotation. The rotation
// thread, started by start(), switches to the file of the current hour at
// every full hour: it creates the file, deletes rows older than one hour (the
// same hour of an earlier day), renumbers the remaining path ids from 1 and
// reloads the next path id and the row count. A file takes new paths while
// it counts rowLimit rows or fewer.
//
// The table lock makes inserts and rotations exclusive, so an insert queued
// before a rotation and run after it goes to the new file. The two counters
// are process-wide, each access under their own lock (table lock first).
//
// The destructor returns promptly at any time: it stops the rotation thread
// (also in the middle of a rotation or right after start) and then the insert
// queue, which lets a running insert finish and drops the waiting ones.
class PathLogTable : public BasicTable {
public:
    // The wall clock of the rotation and the local hour of a time. Tests
    // inject both; the rotation thread reads the clock again at least every
    // `recheck` and whenever clockChanged() is called.
    struct Clock {
        std::function<std::time_t()> now;
        std::function<int(std::time_t)> localHour;
        std::chrono::milliseconds recheck{std::chrono::seconds(60)};
    };
    // time() and the process's local time zone.
    static Clock systemClock();

    static constexpr unsigned short queueCapacity = 200;
    static constexpr int rowLimit = 20000;

    // Keeps the logger (its "PathLog" channel gets every message) and starts
    // the insert queue's worker. No file is touched.
    explicit PathLogTable(DatabaseLogger& logger);
    PathLogTable(DatabaseLogger& logger, Clock clock);
    ~PathLogTable() override;
    PathLogTable(const PathLogTable&) = delete;
    PathLogTable& operator=(const PathLogTable&) = delete;

    // Starts the rotation thread, whose first rotation runs at once. A
    // second call does nothing.
    void start();
    // Queues the INSERT of one path; returns at once.
    void logPath(const PathLogRecord& record);
    // The insert queue's job: runs the statement on the current hour file.
    void executeInsert(std::string statement);
    // The rotation thread's body.
    void run();
    // Makes the rotation thread read its clock again now.
    void clockChanged();

    // The INSERT of one path, or "" for a path without points.
    static std::string insertStatement(const std::string& table, const PathLogRecord& record);

    bool isRunning() const { return running.load(); }
    // The hour file of the latest rotation ("" before the first).
    std::string getCurrentFilePath();
    // Completed rotations since start.
    unsigned long long getRotationCount() const { return rotations.load(); }
    // INSERT statements waiting in the queue (not the one that runs).
    int getPendingInserts();

    static int getPathId();
    static void setPathId(int value);
    static void addPathId(int value);
    static int getRowCount();
    static void setRowCount(int value);
    static void addRowCount(int value);

    // Row callbacks of the rotation's queries.
    static int maxIdCallback(void* unused, int columnCount, char** values, char** columnNames);
    static int rowCountCallback(void* unused, int columnCount, char** values, char** columnNames);

private:
    // One rotation (needs the table lock); returns the wake-up time.
    std::time_t rotate();
    std::string folder() const;

    LogChannel& log;
    const Clock clock;
    std::unique_ptr<ProcessQueue> insertQueue;
    std::thread rotationThread;
    std::condition_variable wakeUp;
    std::mutex tableMutex;
    bool stop = false;  // guarded by tableMutex
    std::atomic<bool> running{false};
    std::mutex startLock;
    std::string currentFilePath;  // guarded by tableMutex
    std::atomic<unsigned long long> rotations{0};

    static int nextPathId;
    static int rowCount;
    static std::mutex counterMutex;
};

}
