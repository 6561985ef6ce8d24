#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Every SQL statement of the system goes through these functions. Each thread
// keeps one connection per database file open (write-ahead log, synchronous
// NORMAL, a busy time-out so concurrent writers wait instead of failing) and
// runs its statements on it; the connections are closed when the thread ends.
// A connection is opened afresh when the file under its name was removed or
// replaced, or after a statement failed in a way that may concern the
// connection itself (I/O, damaged file, ...). A statement that leaves a
// transaction open has it rolled back after the call, as closing did. A call
// made from inside a row callback on the same file runs on a connection of
// its own. The results and the error texts are those of one connection per call.
namespace sqlDatabase {

// SQLite's row callback: (user pointer, column count, column texts, column names).
// A non-zero result aborts the statement.
using RowCallback = int (*)(void*, int, char**, char**);

struct sqlActionSet {
    std::string sql;
    RowCallback callback = nullptr;
    int result = 0;
};

// How long a connection waits for another connection's write lock.
inline constexpr int busyTimeoutMs = 5000;
// Connections one thread keeps open at most; the least recently used is closed first.
inline constexpr std::size_t maxThreadConnections = 8;

// Runs one statement. Returns SQLite's result code (0 success); on a
// development host a statement without a row callback is skipped and 0 returned.
int exec(const std::string& database, const std::string& sql, RowCallback callback = nullptr,
         void* arg = nullptr);

// Runs one statement with the texts bound to its parameters ?1, ?2, ... as
// text values of their full length (a NUL byte inside included), so no value
// is ever read as SQL. Otherwise as exec() without a row callback: skipped on
// a development host (0 returned), failures reported on the debug stream.
int execBound(const std::string& database, const std::string& sql, const std::vector<std::string>& values);

// Runs the statements in order on one connection; a failing statement does
// not stop the list. Each action receives its own result code.
void execList(const std::string& database, std::vector<sqlActionSet>& actions);

// Closes the calling thread's kept connections (e.g. before its database
// files are moved away); the next statement opens them again.
void closeThreadConnections();
// How many connections the calling thread keeps open.
std::size_t threadConnectionCount();

// A text value as an SQL literal: between single quotes, quotes doubled
// (the form of SQLite's %Q). Every text value placed in a statement goes through it.
std::string quote(const std::string& value);

// A text to match literally with LIKE ... ESCAPE '\': '%', '_' and '\' are
// escaped, so the pattern can only match itself (case-insensitively).
std::string escapeLike(const std::string& value);

// A column text of a row callback, "" for NULL.
inline std::string columnText(char** columns, int index)
{
    return (columns != nullptr && columns[index] != nullptr) ? std::string(columns[index]) : std::string();
}

}
