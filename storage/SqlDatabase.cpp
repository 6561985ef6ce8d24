#include "storage/SqlDatabase.h"

#include <sqlite3.h>

#include "util/Debug.h"
#include "util/HostKind.h"

namespace sqlDatabase {
namespace {

// Opens the file and applies the connection settings. Returns the open
// result; on failure *db is closed and null and the error text is printed.
int openConnection(const std::string& database, sqlite3** db, const char* caller)
{
    *db = nullptr;
    const int rc = sqlite3_open_v2(database.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        cDebug << caller << ": " << (*db ? sqlite3_errmsg(*db) : sqlite3_errstr(rc)) << std::endl
               << " > Database was: " << database << std::endl;
        sqlite3_close(*db);
        *db = nullptr;
        return rc;
    }
    sqlite3_busy_timeout(*db, busyTimeoutMs);
    sqlite3_exec(*db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(*db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    return SQLITE_OK;
}

int runStatement(sqlite3* db, const std::string& sql, RowCallback callback, void* arg, const char* caller)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), callback, arg, &error);
    if (rc != SQLITE_OK) {
        cDebug << caller << ": " << (error ? error : sqlite3_errstr(rc)) << std::endl
               << " > Query was: " << sql << std::endl;
    }
    sqlite3_free(error);
    return rc;
}

}

int exec(const std::string& database, const std::string& sql, RowCallback callback, void* arg)
{
    if (callback == nullptr && hostKind::isDevelopmentHost())
        return 0;
    sqlite3* db = nullptr;
    const int openResult = openConnection(database, &db, "exec");
    if (openResult != SQLITE_OK) {
        cDebug << " > Query was: " << sql << std::endl;
        return openResult;
    }
    const int rc = runStatement(db, sql, callback, arg, "exec");
    sqlite3_close(db);
    return rc;
}

void execList(const std::string& database, std::vector<sqlActionSet>& actions)
{
    sqlite3* db = nullptr;
    const int openResult = openConnection(database, &db, "execList");
    if (openResult != SQLITE_OK) {
        for (auto& action : actions)
            action.result = openResult;
        return;
    }
    for (auto& action : actions)
        action.result = runStatement(db, action.sql, action.callback, nullptr, "execList");
    sqlite3_close(db);
}

std::string quote(const std::string& value)
{
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted.push_back('\'');
    for (char c : value) {
        if (c == '\'')
            quoted.push_back('\'');
        quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

std::string escapeLike(const std::string& value)
{
    std::string escaped;
    escaped.reserve(value.size());
    for (char c : value) {
        if (c == '%' || c == '_' || c == '\\')
            escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

}
