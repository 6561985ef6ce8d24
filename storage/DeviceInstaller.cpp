/*
 * Creates the program's writable folders under the device root, then the tables each database is
 * expected to hold, collecting every failure as text instead of stopping. install() walks the
 * folder list, then hands each Schema's statement batch to run(). run() opens or creates the
 * database file at the location chosen for this host kind and executes the whole batch in one
 * call. CREATE TABLE IF NOT EXISTS leaves existing tables and their rows alone.
 */
#include "storage/DeviceInstaller.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include "storage/BasicTable.h"
#include "util/DevicePath.h"
#include "util/HostKind.h"

namespace deviceInstaller {
namespace {

using sqlDatabase::BasicTable;
using sqlDatabase::DatabaseName;

// A database paired with the semicolon-separated CREATE statements run on it as one batch.
struct Schema {
    DatabaseName database;
    const char* statements;
};

const Schema schemas[] = {
    {DatabaseName::Main,
     "CREATE TABLE IF NOT EXISTS param (param TEXT, value TEXT);"
     "CREATE TABLE IF NOT EXISTS camera (CompanyCode TEXT, CameraName TEXT);"
     "CREATE TABLE IF NOT EXISTS recordschedule (start TEXT, end TEXT);"
     "CREATE TABLE IF NOT EXISTS operatehour (dayofweek INTEGER, start TEXT, end TEXT, isdayon TEXT);"
     "CREATE TABLE IF NOT EXISTS startup (time INTEGER);"},
    {DatabaseName::Esl, "CREATE TABLE IF NOT EXISTS ESLTable (name TEXT, region TEXT);"},
    {DatabaseName::Counting,
     "CREATE TABLE IF NOT EXISTS counting (timestamp INTEGER, invalue INTEGER, outvalue INTEGER, size TEXT);"
     "CREATE TABLE IF NOT EXISTS COUNTINGDATA (timestamp INTEGER, invalue INTEGER, outvalue INTEGER);"},
    {DatabaseName::HeatCounting,
     "CREATE TABLE IF NOT EXISTS HeatMap (timestamp INTEGER, trackingEngaged INTEGER, trackingPassed INTEGER,"
     " areaEngaged INTEGER, areaPassed INTEGER);"
     "CREATE TABLE IF NOT EXISTS HeatMapDwell (timestamp INTEGER, trackingDwell REAL, areaDwell REAL);"
     "CREATE TABLE IF NOT EXISTS HeatZoneHourly (timestamp INTEGER, x INTEGER, y INTEGER, value REAL,"
     " width INTEGER, cellCount INTEGER);"
     "CREATE TABLE IF NOT EXISTS HeatMapESL (localTime TEXT, label TEXT, dwell REAL);"
     "CREATE TABLE IF NOT EXISTS CustomerServices (timestamp INTEGER, first REAL, second REAL, third REAL,"
     " fourth REAL);"},
    {DatabaseName::QueueCounting,
     "CREATE TABLE IF NOT EXISTS QueueCounting (timestamp INTEGER, serveTime REAL, queueTime REAL,"
     " lastServeTime INTEGER, queueType INTEGER);"},
};

// Folders the program writes into without creating them.
const char* const folders[] = {
    "/home/pi/Kestrine/Recording",
    "/home/pi/projects/Ombrevale",
    "/var/www/pi-cgi",
    "/mnt/mmcblk0p4",
};

void run(const std::string& file, const char* statements, Result& result)
{
    std::error_code ignored;
    // The database's folder is created first because SQLite does not create missing directories; a
    // failure here is ignored, since the open below then fails and is reported.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
    sqlite3* db = nullptr;
    // On failure SQLite may still return a handle carrying the error text, so the message is taken
    // from it when present, and the handle is closed either way.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        result.errors.push_back(file + ": " + (db != nullptr ? sqlite3_errmsg(db) : "cannot open"));
        sqlite3_close(db);
        return;
    }
    char* error = nullptr;
    // sqlite3_exec stops at the first failing statement, so tables later in the same batch are not
    // created and at most one error is recorded per file.
    if (sqlite3_exec(db, statements, nullptr, nullptr, &error) != SQLITE_OK)
        result.errors.push_back(file + ": " + (error != nullptr ? error : "statement failed"));
    sqlite3_free(error);
    sqlite3_close(db);
}

}

Result install()
{
    Result result;
    for (const char* folder : folders) {
        std::error_code error;
        // devicePath maps the fixed path onto the device root.
        const std::string path = devicePath(folder);
        std::filesystem::create_directories(path, error);
        if (error)
            result.errors.push_back(path + ": " + error.message());
    }
    const bool developmentHost = hostKind::isDevelopmentHost();
    for (const Schema& schema : schemas)
        run(BasicTable::defaultLocation(schema.database, developmentHost), schema.statements, result);
    return result;
}

}
