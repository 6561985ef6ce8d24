/*
 * Schedules mapping runs from the schedule table and carries out each run on the mapping timer's
 * thread. A run creates its own database and folders, points the person table's mapping history at
 * them, and waits on mappingCv. The wait ends when the duration passes, when a refresh raises
 * generation, or when the destructor sets closing. During a run the copy timer moves the rows into
 * an hourly file at every full hour; at the end history is switched off, the copy timer is
 * dropped, a last copy is made and the stored run name is cleared. lock guards the run state,
 * timerLock the timer pointers and copyLock the copies.
 */
#include "legacy/MappingRuns.h"

#include <sqlite3.h>

#include <filesystem>

#include "camera/RecordingFileName.h"
#include "legacy/HourlyPathMaps.h"
#include "params/ParamHandler.h"
#include "params/ParamTable.h"
#include "storage/DeviceTable.h"
#include "storage/MappingScheduleTable.h"
#include "storage/PersonTable.h"
#include "storage/SqlDatabase.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/SyncedFileCopy.h"

namespace legacy {

namespace {

// IF NOT EXISTS makes a repeated run on the same database a no-op; rows repeating an (id, frame)
// pair are refused by the primary key.
const char* const personSchema =
    "CREATE TABLE IF NOT EXISTS person ('id' INTEGER, 'frame' INTEGER, 'height' FLOAT, 'x' INTEGER, 'y' INTEGER, "
    "'totalFrameCount' INTEGER, 'x3d' REAL, 'y3d' REAL, 'z3d' REAL, 'timeframe' INTEGER, PRIMARY KEY('id', 'frame'));";

// Sanitised company code and camera name plus the local time to the second, joined by underscores;
// the time uses dashes instead of colons.
std::string timeName(const LocalClock& clock)
{
    const std::tm local = clock.toLocal(clock.now());
    char text[32];
    // "dd-mm-yyyy hh-mm-ss" is 19 characters, well inside the buffer.
    std::strftime(text, sizeof(text), "%d-%m-%Y %H-%M-%S", &local);
    return RecordingFileName::safePart(sqlDatabase::DeviceTable::getCompanyCode()) + "_" +
           RecordingFileName::safePart(sqlDatabase::DeviceTable::getCameraName()) + "_" + text;
}

// Opens an existing database read-write without the create flag, so a missing file leaves db null
// and every run() returns false.
class Connection {
public:
    explicit Connection(const std::string& file)
    {
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            // A failed open can still hand back a handle, so it is closed before db is cleared.
            sqlite3_close(db);
            db = nullptr;
        } else {
            // Statements wait up to the shared busy timeout for another writer instead of failing
            // at once.
            sqlite3_busy_timeout(db, sqlDatabase::busyTimeoutMs);
        }
    }
    ~Connection()
    {
        if (db != nullptr)
            sqlite3_close(db);
    }
    bool run(const char* sql) { return db != nullptr && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    sqlite3* db = nullptr;
};

// A consistent snapshot of a database into a new file.
bool backup(const std::string& source, const std::string& target)
{
    Connection from(source);
    sqlite3* to = nullptr;
    if (from.db == nullptr || sqlite3_open(target.c_str(), &to) != SQLITE_OK) {
        // to may be null or a handle from a failed open; both are closed here.
        sqlite3_close(to);
        return false;
    }
    sqlite3_backup* job = sqlite3_backup_init(to, "main", from.db, "main");
    bool done = false;
    if (job != nullptr) {
        // A step of -1 copies every page in one go and reports SQLITE_DONE only when the copy is
        // complete.
        done = sqlite3_backup_step(job, -1) == SQLITE_DONE;
        sqlite3_backup_finish(job);
    }
    done = done && sqlite3_errcode(to) == SQLITE_OK;
    sqlite3_close(to);
    return done;
}

}

// The schedule is armed as soon as the object exists, using default Settings.
MappingRuns::MappingRuns(ParamHandler& handler) : MappingRuns(handler.getPersonTable(), Settings())
{
    refreshSchedule();
}

MappingRuns::MappingRuns(sqlDatabase::PersonTable& persons, Settings settings)
    : persons(persons), settings(std::move(settings))
{
    // Without an injected copy function, the synced file copy helper is used.
    if (!this->settings.copy)
        this->settings.copy = copyFileSynced;
}

// closing is set under lock and then notified, so a waiting recordPaths leaves its loop. The
// timers are moved out under timerLock but destroyed after it is released, because a finishing run
// takes timerLock itself to drop the copy timer.
MappingRuns::~MappingRuns()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        closing = true;
    }
    mappingCv.notify_all();
    std::unique_ptr<Timer> mapping;
    std::unique_ptr<Timer> copying;
    {
        std::lock_guard<std::mutex> guard(timerLock);
        mapping = std::move(mappingTimer);
        copying = std::move(copyTimer);
    }
    mapping.reset();
    copying.reset();
}

std::string MappingRuns::runDatabase(const std::string& name) const
{
    // For name R this is folder + "R/R.db", beside the subfolder "R/subDB/".
    return devicePath(settings.folder + name + "/" + name + ".db");
}

std::string MappingRuns::subFolder(const std::string& name) const
{
    return devicePath(settings.folder + name + "/subDB/");
}

bool MappingRuns::isRunning()
{
    std::lock_guard<std::mutex> guard(lock);
    return running;
}

std::string MappingRuns::getMappingFileName()
{
    auto& recording = sqlDatabase::ParamTable::getRecording();
    const std::string stored = recording.getMappingFilename();
    // The name stays stored until recordPaths clears it at the end of a run, so calls before then
    // return the same name.
    if (!stored.empty() && RecordingFileName::isPlainName(stored))
        return stored;
    const std::string made = settings.newName ? settings.newName() : timeName(settings.clock);
    recording.setMappingFilename(made);
    return made;
}

void MappingRuns::endRunningRun()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // Any recordPaths whose saved generation differs leaves its wait loop at the next check.
        ++generation;
    }
    mappingCv.notify_all();
}

void MappingRuns::refreshSchedule()
{
    // Run first, so its wait loop returns before its timer is dropped below.
    endRunningRun();
    // Ends the armed rows (and waits for a running one to make its last copy).
    std::unique_ptr<Timer> previous;
    {
        std::lock_guard<std::mutex> guard(timerLock);
        previous = std::move(mappingTimer);
    }
    // Destroyed outside timerLock, since the ending run takes timerLock to drop its copy timer.
    previous.reset();
    std::lock_guard<std::mutex> timers(timerLock);
    mappingTimer = std::make_unique<Timer>();
    const auto rows = sqlDatabase::MappingScheduleTable::getMappingSchedules();
    // A failed query leaves an empty timer, so no run is armed.
    if (!rows)
        return;
    const std::time_t now = settings.clock.now();
    for (const auto& row : *rows) {
        std::tm start{};
        start.tm_year = row.startYear - 1900;
        start.tm_mon = row.startMonth - 1;
        start.tm_mday = row.startDay;
        start.tm_hour = row.startHour;
        start.tm_min = row.startMinute;
        // Daylight saving is marked unknown, so it is worked out from the date itself.
        start.tm_isdst = -1;
        // Copying start keeps the seconds at zero and the daylight-saving setting for the end.
        std::tm end = start;
        end.tm_year = row.endYear - 1900;
        end.tm_mon = row.endMonth - 1;
        end.tm_mday = row.endDay;
        end.tm_hour = row.endHour;
        end.tm_min = row.endMinute;
        const std::time_t startAt = settings.clock.fromLocal(start);
        const std::time_t endAt = settings.clock.fromLocal(end);
        // Rows already over, or whose end is not after their start, are skipped.
        if (endAt <= now || endAt <= startAt)
            continue;
        // A row already under way starts now for what is left of it. For 10:00 to 12:00 at 11:15,
        // the delay is 0 and the duration 2700 s; for 14:00 to 16:00 at 11:15, the delay is 9 900
        // 000 ms and the duration 7200 s.
        const std::time_t from = std::max(startAt, now);
        const auto duration = static_cast<unsigned>(endAt - from);
        mappingTimer->create(static_cast<unsigned long long>(from - now) * 1000ULL, 0,
                            [this, duration] { recordPaths(duration); });
        cDebug << "Mapping run armed: " << row.start << " to " << row.end << std::endl;
    }
}

bool MappingRuns::recordPaths(unsigned durationSeconds)
{
    const std::string name = getMappingFileName();
    std::error_code error;
    // Creates the run folder and its subDB folder together; the error_code overload reports
    // failure instead of throwing.
    std::filesystem::create_directories(subFolder(name), error);
    const std::string database = runDatabase(name);
    // Any non-zero result from exec is treated as a failed setup.
    if (error || sqlDatabase::exec(database, personSchema) != 0) {
        cDebug << "Mapping run " << name << ": its database cannot be created" << std::endl;
        return false;
    }
    std::unique_lock<std::mutex> guard(lock);
    // Once the destructor has started, no new run begins.
    if (closing)
        return false;
    // A refresh after this point raises generation past mine and so ends this run.
    const unsigned long long mine = generation;
    // The first copy's delay is known before the run shows as running.
    firstCopyDelay = HourlyPathMaps::msToNextHour(settings.clock.toLocal(settings.clock.now()));
    const unsigned long long delay = firstCopyDelay;
    running = true;
    runningName = name;
    // Switched on while lock is held, together with running and runningName.
    persons.setMappingHistory(true, database, devicePath(settings.folder + name + "/"));
    guard.unlock();
    armHourlyCopy(name, delay);
    guard.lock();
    cDebug << "Mapping run " << name << " for " << durationSeconds << " s" << std::endl;
    const std::time_t endAt = settings.clock.now() + static_cast<std::time_t>(durationSeconds);
    while (!closing && generation == mine) {
        const std::time_t now = settings.clock.now();
        if (now >= endAt)
            break;
        // Each wait is capped at one second, so the end time is checked at least that often;
        // endRunningRun and the destructor wake it sooner.
        mappingCv.wait_for(guard, std::min<std::chrono::milliseconds>(std::chrono::seconds(endAt - now),
                                                                        std::chrono::seconds(1)));
    }
    // History is switched off before the last copy, so the final copy holds every row the run
    // wrote.
    persons.setMappingHistory(false, database, devicePath(settings.folder + name + "/"));
    // Cleared before the copy timer is dropped, so an hourly copy firing now returns at isRunning.
    running = false;
    guard.unlock();
    std::unique_ptr<Timer> hourly;
    {
        std::lock_guard<std::mutex> timers(timerLock);
        // Destroyed outside timerLock, because hourlyCopy takes timerLock to rearm itself.
        hourly = std::move(copyTimer);
    }
    hourly.reset();
    const bool copied = copyDBToSubFolder(name);
    // Clearing the name makes the next run create a new one.
    sqlDatabase::ParamTable::getRecording().setMappingFilename("");
    cDebug << "Mapping run " << name << " ended" << (copied ? "" : "; its last copy failed") << std::endl;
    // true even when the last copy failed; false is kept for a run that could not be set up.
    return true;
}

void MappingRuns::armHourlyCopy(const std::string& name, unsigned long long delay)
{
    std::lock_guard<std::mutex> timers(timerLock);
    // The timer made by the first run is reused; only its callback is replaced.
    if (!copyTimer)
        copyTimer = std::make_unique<Timer>();
    copyTimer->create(delay, 0, [this, name] { hourlyCopy(name); });
}

void MappingRuns::hourlyCopy(const std::string& name)
{
    // Once the run has ended, the chain stops here without rearming.
    if (!isRunning())
        return;
    copyDBToSubFolder(name);
    std::lock_guard<std::mutex> timers(timerLock);
    // The run's end moves the timer out, so no copy is scheduled past it; each delay is measured
    // again to land on the next full hour.
    if (copyTimer)
        copyTimer->create(HourlyPathMaps::msToNextHour(settings.clock.toLocal(settings.clock.now())), 0,
                          [this, name] { hourlyCopy(name); });
}

bool MappingRuns::copyDBToSubFolder(const std::string& name)
{
    // Serialises the hourly copy and the last copy of a run.
    std::lock_guard<std::mutex> copying(copyLock);
    const std::string source = runDatabase(name);
    const std::string folder = subFolder(name);
    const std::string target = folder + timeName(settings.clock) + ".db";
    // The target must lie inside the mapping folder; otherwise nothing is copied.
    if (!RecordingFileName::isInside(devicePath(settings.folder), target))
        return false;
    Connection writer(source);
    // Holds the write lock from the snapshot to the delete: no row comes in between.
    if (!writer.run("BEGIN IMMEDIATE;")) {
        cDebug << "Mapping copy of " << name << ": the run database is not available" << std::endl;
        return false;
    }
    const std::string snapshot = target + "-snapshot";
    // The snapshot is taken first and then written to the target by the copy helper; the snapshot
    // file is removed in either case.
    bool copied = backup(source, snapshot) && settings.copy(snapshot, target);
    std::error_code ignored;
    std::filesystem::remove(snapshot, ignored);
    if (!copied) {
        // Rolling back keeps every row, so the next copy takes them again.
        writer.run("ROLLBACK;");
        cDebug << "Mapping copy of " << name << " to " << target << " failed; its rows are kept" << std::endl;
        return false;
    }
    // Runs in the same transaction as the snapshot. On failure the rows stay in the run database,
    // although the copy file has already been written.
    if (!writer.run("DELETE FROM person;") || !writer.run("COMMIT;")) {
        writer.run("ROLLBACK;");
        cDebug << "Mapping copy of " << name << ": the copied rows could not be removed" << std::endl;
        return false;
    }
    return true;
}

}
