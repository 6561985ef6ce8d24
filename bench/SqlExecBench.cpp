#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "storage/SqlDatabase.h"
#include "util/HostKind.h"

// What one statement costs when every call opens its own connection (the
// design of sqlDatabase::exec: open, busy time-out, two pragmas, statement,
// close) compared with the same INSERT on a connection that stays open, and
// with a prepared statement reused on that connection.

namespace {

// A log database in a fresh temporary folder, removed afterwards.
class ScratchDatabase {
public:
    ScratchDatabase()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrine-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        path = folder + "/kestrineLog.db";
        hostKind::setDevelopmentHost(false);
        sqlDatabase::exec(path, "CREATE TABLE IF NOT EXISTS kestrineLog (timestamp DATETIME, objectName varchar(255) "
                                "not null, logLevel varchar(255) not null, logMessage varchar(255) not null)");
    }
    ~ScratchDatabase()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    std::string folder;
    std::string path;
};

const std::string insert =
    "INSERT INTO kestrineLog VALUES('1714557600','HttpHandler','INFO','Parameter refresh requested');";

// The same connection settings as sqlDatabase::exec.
sqlite3* openLikeExec(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        throw std::runtime_error("open failed");
    sqlite3_busy_timeout(db, sqlDatabase::busyTimeoutMs);
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    return db;
}

void BM_InsertThroughExec(benchmark::State& state)
{
    ScratchDatabase scratch;
    for (auto _ : state) {
        if (sqlDatabase::exec(scratch.path, insert) != 0) {
            state.SkipWithError("insert failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertThroughExec)->Unit(benchmark::kMicrosecond);

// The same, while another connection keeps the file open: closing the last
// connection of a write-ahead-log database checkpoints and syncs it, and this
// variant shows how much of the cost that is.
void BM_InsertThroughExecWhileFileHeldOpen(benchmark::State& state)
{
    ScratchDatabase scratch;
    sqlite3* holder = openLikeExec(scratch.path);
    for (auto _ : state) {
        if (sqlDatabase::exec(scratch.path, insert) != 0) {
            state.SkipWithError("insert failed");
            break;
        }
    }
    sqlite3_close(holder);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertThroughExecWhileFileHeldOpen)->Unit(benchmark::kMicrosecond);

void BM_InsertOnOpenConnection(benchmark::State& state)
{
    ScratchDatabase scratch;
    sqlite3* db = openLikeExec(scratch.path);
    for (auto _ : state) {
        if (sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            state.SkipWithError("insert failed");
            break;
        }
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertOnOpenConnection)->Unit(benchmark::kMicrosecond);

void BM_InsertPreparedOnOpenConnection(benchmark::State& state)
{
    ScratchDatabase scratch;
    sqlite3* db = openLikeExec(scratch.path);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr);
    for (auto _ : state) {
        if (sqlite3_step(statement) != SQLITE_DONE) {
            state.SkipWithError("insert failed");
            break;
        }
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertPreparedOnOpenConnection)->Unit(benchmark::kMicrosecond);

}
