/*
 * Keeps the recordScheduleLog table of the main database in step with scheduled recordings and,
 * while one runs, points the person table at a history database of its own. The constructor
 * creates the table. recordingStarted inserts the log row, creates the history file with the
 * person schema and hands its path to the person table. recordingStopped switches history writing
 * off and marks the row completed. The two calls are matched by kind and by the start time
 * formatted to the minute, which is the row's key. historyDatabase, guarded by the mutex, carries
 * the path from start to stop.
 */
#include "legacy/RecordScheduleLog.h"

#include <filesystem>

#include "camera/RecordingFileName.h"
#include "storage/PersonTable.h"
#include "storage/SqlDatabase.h"
#include "util/Debug.h"
#include "util/DevicePath.h"

namespace legacy {

namespace {

// IF NOT EXISTS lets an existing history file be reused; the (id, frame) key allows one row per
// person per frame.
const char* const personSchema =
    "CREATE TABLE IF NOT EXISTS person ('id' INTEGER, 'frame' INTEGER, 'height' FLOAT, 'x' INTEGER, 'y' INTEGER, "
    "'totalFrameCount' INTEGER, 'x3d' REAL, 'y3d' REAL, 'z3d' REAL, 'timeframe' INTEGER, PRIMARY KEY('id', 'frame'));";

// A null result means the kind gets neither a log row nor a history, and both handlers return at
// once on it.
const char* folderOf(int kind)
{
    if (kind == 3)
        return RecordScheduleLog::offlineSimulationFolder;
    if (kind == 0)
        return RecordScheduleLog::verificationFolder;
    return nullptr;
}

}

RecordScheduleLog::RecordScheduleLog(sqlDatabase::PersonTable& persons, std::string mainDatabase)
    : persons(persons), database(std::move(mainDatabase))
{
    sqlDatabase::exec(database, "CREATE TABLE IF NOT EXISTS recordScheduleLog ([Date Time] TEXT PRIMARY KEY, "
                                "Type INTEGER, IsUploaded INTEGER, IsCompleted INTEGER, FileName TEXT);");
}

std::string RecordScheduleLog::dateTime(const std::tm& start)
{
    char text[32];
    // The text has no seconds, so two windows starting in the same minute share one key.
    std::strftime(text, sizeof(text), "%F %H:%M", &start);
    return text;
}

void RecordScheduleLog::recordingStarted(int kind, const std::tm& start, const std::string& fileName)
{
    const char* folder = folderOf(kind);
    if (folder == nullptr)
        return;
    // OR IGNORE leaves an existing row for the same minute unchanged rather than failing. FileName
    // stores the folder, not the file.
    sqlDatabase::exec(database, "INSERT OR IGNORE INTO recordScheduleLog ([Date Time], Type, IsUploaded, IsCompleted, "
                                "FileName) VALUES (" + sqlDatabase::quote(dateTime(start)) + "," +
                                    std::to_string(kind) + ",0,0," + sqlDatabase::quote(folder) + ");");
    const std::string history = devicePath(std::string(folder) + fileName + ".db");
    std::error_code error;
    // Directories are made only for a plain name. A non-plain name, a path outside the folder, a
    // creation error or a failed schema each skip the history, while the log row stays.
    if (RecordingFileName::isPlainName(fileName))
        std::filesystem::create_directories(devicePath(folder), error);
    if (!RecordingFileName::isPlainName(fileName) || !RecordingFileName::isInside(devicePath(folder), history) ||
        error || sqlDatabase::exec(history, personSchema) != 0) {
        cDebug << "Recording person history " << history << " cannot be created" << std::endl;
        return;
    }
    // recordingStopped reads historyDatabase under the same lock, so storing the path and enabling
    // history happen together.
    std::lock_guard<std::mutex> guard(lock);
    historyDatabase = history;
    persons.setRecordingHistory(true, history);
}

void RecordScheduleLog::recordingStopped(int kind, const std::tm& start)
{
    if (folderOf(kind) == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(lock);
        // The path is empty when the start made no history or no start came, and then nothing is
        // switched off. Clearing it makes a repeated stop do nothing.
        if (!historyDatabase.empty())
            persons.setRecordingHistory(false, historyDatabase);
        historyDatabase.clear();
    }
    // The row is marked completed even when no history file was made.
    sqlDatabase::exec(database, "UPDATE recordScheduleLog SET IsCompleted = 1 WHERE [Date Time] = " +
                                    sqlDatabase::quote(dateTime(start)) + ";");
}

}
