#pragma once

#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "util/LocalClock.h"
#include "util/Timer.h"

class ParamHandler;

namespace sqlDatabase {
class PersonTable;
}

namespace legacy {

// Mapping runs of the earlier release: for each row of the mapping schedule
// every tracked person's path goes, for the row's duration, into a database
// of the run's own (folder + M + "/" + M + ".db", M the run's name) and at
// every full hour the rows so far are moved into an hourly copy
// (folder + M + "/subDB/" + T + ".db"); a last copy is made when the run
// ends. Each copy therefore holds the paths of its hour only.
//
// A copy is taken with SQLite's backup API while the run database's write
// lock is held (the tracker's inserts wait), written durably by the synced
// copy helper, and only when that succeeded are the copied rows deleted, in
// the same transaction; a failed copy keeps every row for the next one.
//
// Threads: runs wait on the mapping timer's thread, hourly copies on a
// timer thread of their own; refreshSchedule (any thread) ends a running run
// at once (with its last copy) and arms the rows again. The destructor ends
// a running run and joins both threads.
class MappingRuns {
public:
    struct Settings {
        LocalClock clock;
        std::string folder = "/mnt/mmcblk0p4/OffLineStimulator/PathMaps/";
        // The run's name when none is stored (tests fix it).
        std::function<std::string()> newName;
        // A copy's file (tests make it fail).
        std::function<bool(const std::string& source, const std::string& target)> copy;
    };

    MappingRuns(ParamHandler& handler);
    MappingRuns(sqlDatabase::PersonTable& persons, Settings settings);
    ~MappingRuns();
    MappingRuns(const MappingRuns&) = delete;
    MappingRuns& operator=(const MappingRuns&) = delete;

    // Ends a running run, then arms a run for every schedule row whose end lies ahead.
    void refreshSchedule();
    // One run of durationSeconds (until a refresh or the destructor ends it);
    // false when the run database could not be set up.
    bool recordPaths(unsigned durationSeconds);
    // Copies the run database into its hourly folder and empties it; false
    // (rows kept) when the copy failed.
    bool copyDBToSubFolder(const std::string& name);

    // The run name: the stored one when it is a plain file name, else a new
    // one (company code, camera name and local time), stored.
    std::string getMappingFileName();
    std::string runDatabase(const std::string& name) const;
    std::string subFolder(const std::string& name) const;
    bool isRunning();
    // The armed first hourly copy: milliseconds from the run's start (0: none).
    unsigned long long getFirstCopyDelay() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return firstCopyDelay;
    }

private:
    void hourlyCopy(const std::string& name);
    void armHourlyCopy(const std::string& name, unsigned long long delay);
    void endRunningRun();

    sqlDatabase::PersonTable& persons;
    Settings settings;

    mutable std::mutex lock;
    std::condition_variable mappingCv;
    // A refresh ends the runs started before it; closing ends every run.
    unsigned long long generation = 0;
    bool closing = false;
    bool running = false;
    std::string runningName;
    unsigned long long firstCopyDelay = 0;
    // Serialises copies (the hourly one and the last one).
    std::mutex copyLock;

    // The timers are replaced to drop what they hold; timerLock guards the pointers.
    std::mutex timerLock;
    std::unique_ptr<Timer> copyTimer;
    std::unique_ptr<Timer> mappingTimer;
};

}
