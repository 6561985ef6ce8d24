/*
 * Creates a SQLite file with a `param` table under a temporary root and registers it as the shared
 * main database, then adds and reads rows through short-lived connections. put binds its values
 * through a prepared statement, while values, value and rowCount go through the query helpers. The
 * shared table names are reset both when the object is built and when it is destroyed.
 */
#include "tests/support/ParamDatabase.h"

#include <filesystem>
#include <stdexcept>

#include <sqlite3.h>

namespace testsupport {

ParamDatabase::ParamDatabase(const TempRoot& root) : file(root.file("/home/pi/Kestrine/kestrine"))
{
    // The folder must exist before execSql can create the file; create_directories does nothing
    // when it is already there.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    execSql(file, "CREATE TABLE param (param TEXT, value TEXT);");
    // The names are reset before the registration, so setMainDatabase runs on cleared shared
    // state.
    sqlDatabase::BasicTable::resetSharedNamesForTesting();
    registration.setMainDatabase(file);
}

ParamDatabase::~ParamDatabase()
{
    sqlDatabase::BasicTable::resetSharedNamesForTesting();
}

void ParamDatabase::put(const std::string& name, const std::optional<std::string>& value) const
{
    sqlite3* db = nullptr;
    // sqlite3_open can hand back a handle even when it fails, so the handle is closed before
    // throwing.
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file);
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO param VALUES (?, ?);", -1, &statement, nullptr);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text before the statement runs.
    sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (value)
        sqlite3_bind_text(statement, 2, value->c_str(), -1, SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(statement, 2);
    // The statement and the connection are closed before the result is checked, so a failed insert
    // throws without leaving either one open.
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (rc != SQLITE_DONE)
        throw std::runtime_error("insert into param failed");
}

std::vector<std::string> ParamDatabase::values(const std::string& name) const
{
    // Builds an SQL literal by doubling each single quote, so O'Neil becomes 'O''Neil'.
    std::string quoted = "'";
    for (char c : name) {
        if (c == '\'')
            quoted += '\'';
        quoted += c;
    }
    quoted += "'";
    std::vector<std::string> result;
    // ORDER BY rowid returns rows in insertion order.
    for (const auto& row : queryRows(file, "SELECT value FROM param WHERE param = " + quoted + " ORDER BY rowid;"))
        result.push_back(row.at(0));
    return result;
}

std::optional<std::string> ParamDatabase::value(const std::string& name) const
{
    // Takes the first of the rows, so when a name appears more than once the earliest inserted row
    // wins.
    const auto all = values(name);
    if (all.empty())
        return std::nullopt;
    return all.front();
}

std::size_t ParamDatabase::rowCount() const
{
    // COUNT(*) comes back as text, and stoul turns it into a number.
    return std::stoul(queryValue(file, "SELECT COUNT(*) FROM param;"));
}

}
