#include "storage/SqlDatabase.h"
#include "storage/NumberQuery.h"

#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "util/Debug.h"
#include "util/HostKind.h"

namespace sqlDatabase {
namespace {

// Opens the file and applies the connection settings. Returns the open
// result; on failure *db is closed and null and the error text is printed.
int openConnection(const std::string& database, sqlite3** db, const char* caller)
{
    *db = nullptr;
    // A connection is only ever used by the thread that opened it, so the
    // lock SQLite would take around every call on it is left out.
    constexpr int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(database.c_str(), db, flags, nullptr);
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

// Whether a statement's result says the connection itself may be unusable
// (file gone, replaced, damaged, out of space, ...): then it is closed and
// the next statement opens the file afresh.
bool connectionSuspect(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ERROR:      // an error of the statement (syntax, missing table, ...)
    case SQLITE_ABORT:      // a row callback asked to stop
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
    case SQLITE_TOOBIG:
    case SQLITE_INTERRUPT:
        return false;
    default:
        return true;
    }
}

// Bumped in the child after fork(): connections inherited from the parent
// must not be used (nor closed) there.
std::atomic<unsigned> forkGeneration {0};
const int forkHandlerInstalled = pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1); });

// A database file is therefore replaced by renaming or removing it, never by
// emptying or overwriting it in place while the program runs: a kept
// connection holds its shared lock and its write-ahead log meanwhile.
//
// The connections one thread keeps open, one per database file, the least
// recently used closed beyond maxThreadConnections. An entry remembers the
// file it was opened on (device and inode): when the name now leads to
// another file, or to none, the old connection is let go without touching
// the files now found under that name.
class ThreadConnections {
public:
    struct FileId {
        dev_t device = 0;
        ino_t inode = 0;
        bool read(const std::string& path)
        {
            struct stat now {};
            if (::stat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode))
                return false;
            device = now.st_dev;
            inode = now.st_ino;
            return true;
        }
        bool operator==(const FileId&) const = default;
    };
    struct Entry {
        std::string path;
        sqlite3* db = nullptr;
        FileId file;
        // The write-ahead log and shared-memory files this connection uses
        // (read once they exist).
        FileId log;
        bool logKnown = false;
        FileId shared;
        bool sharedKnown = false;
        std::uint64_t lastUse = 0;
        bool inUse = false;
    };

    ~ThreadConnections() { closeAll(); }

    // The cached entry of the file, if any and still the file under that name.
    Entry* find(const std::string& path)
    {
        abandonAfterFork();
        FileId now;
        const bool exists = now.read(path);
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->path != path)
                continue;
            if (exists && now == it->file) {
                it->lastUse = ++clock;
                return &*it;
            }
            if (it->inUse)
                return nullptr;
            close(*it);
            entries.erase(it);
            return nullptr;
        }
        return nullptr;
    }

    bool inUse(const std::string& path) const
    {
        for (const auto& entry : entries)
            if (entry.path == path && entry.inUse)
                return true;
        return false;
    }

    // Keeps an open connection; nothing when the file cannot be told apart
    // (not a regular file, e.g. an in-memory database): the caller closes it.
    Entry* keep(const std::string& path, sqlite3* db)
    {
        FileId file;
        if (!file.read(path))
            return nullptr;
        while (entries.size() >= maxThreadConnections) {
            auto oldest = entries.end();
            for (auto it = entries.begin(); it != entries.end(); ++it)
                if (!it->inUse && (oldest == entries.end() || it->lastUse < oldest->lastUse))
                    oldest = it;
            if (oldest == entries.end())
                return nullptr;
            close(*oldest);
            entries.erase(oldest);
        }
        entries.push_back({path, db, file, {}, false, {}, false, ++clock, false});
        noteLog(entries.back());
        return &entries.back();
    }

    static void noteLog(Entry& entry)
    {
        if (!entry.logKnown)
            entry.logKnown = entry.log.read(entry.path + "-wal");
        if (!entry.sharedKnown)
            entry.sharedKnown = entry.shared.read(entry.path + "-shm");
    }

    void drop(Entry* entry)
    {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (&*it == entry) {
                close(*it);
                entries.erase(it);
                return;
            }
        }
    }

    void closeAll()
    {
        abandonAfterFork();
        for (auto& entry : entries)
            if (!entry.inUse)
                close(entry);
        std::erase_if(entries, [](const Entry& entry) { return !entry.inUse; });
    }

    std::size_t size()
    {
        abandonAfterFork();
        return entries.size();
    }

private:
    // Closing the last connection of a file checkpoints its write-ahead log
    // and deletes the log and shared-memory files by name. SQLite skips that
    // when the file was removed or renamed meanwhile, and would then leave
    // this connection's log behind for whatever file comes under the name
    // next (which would read it as its own). So the log and shared-memory
    // files under the name are deleted here when they are still this
    // connection's; files of another connection are never touched.
    static void close(Entry& entry)
    {
        FileId file;
        if (file.read(entry.path) && file == entry.file) {
            sqlite3_close(entry.db);
            return;
        }
        FileId log;
        FileId shared;
        const bool ownLog = entry.logKnown && log.read(entry.path + "-wal") && log == entry.log;
        const bool ownShared = entry.sharedKnown && shared.read(entry.path + "-shm") && shared == entry.shared;
        sqlite3_db_config(entry.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_close(entry.db);
        if (ownLog)
            ::unlink((entry.path + "-wal").c_str());
        if (ownShared)
            ::unlink((entry.path + "-shm").c_str());
    }

    void abandonAfterFork()
    {
        const unsigned current = forkGeneration.load();
        if (current == generation)
            return;
        // Inherited from the parent: forgotten, never closed here.
        entries.clear();
        generation = current;
    }

    // std::list keeps entry addresses stable while leases hold them.
    std::list<Entry> entries;
    std::uint64_t clock = 0;
    unsigned generation = forkGeneration.load();
};

thread_local ThreadConnections threadConnections;

// The connection one call runs on: the thread's kept connection of the file,
// or a new one that is then kept. A call made while the thread's connection
// of that file is busy (from inside a row callback) gets a connection of its
// own, closed at the end, as every call had before connections were kept.
class ConnectionLease {
public:
    ConnectionLease(const std::string& database, const char* caller)
    {
        if (!threadConnections.inUse(database))
            entry = threadConnections.find(database);
        if (entry != nullptr) {
            entry->inUse = true;
            return;
        }
        openRc = openConnection(database, &db, caller);
        if (openRc != SQLITE_OK || threadConnections.inUse(database))
            return;
        entry = threadConnections.keep(database, db);
        if (entry != nullptr) {
            entry->inUse = true;
            db = nullptr;
        }
    }

    ~ConnectionLease()
    {
        if (entry != nullptr) {
            sqlite3* kept = entry->db;
            // A statement that left a transaction open: closing the connection
            // used to roll it back, so do that here.
            if (!unusable && sqlite3_get_autocommit(kept) == 0)
                sqlite3_exec(kept, "ROLLBACK", nullptr, nullptr, nullptr);
            entry->inUse = false;
            ThreadConnections::noteLog(*entry);
            if (unusable)
                threadConnections.drop(entry);
        }
        if (db != nullptr)
            sqlite3_close(db);
    }

    ConnectionLease(const ConnectionLease&) = delete;
    ConnectionLease& operator=(const ConnectionLease&) = delete;

    int openResult() const { return openRc; }
    sqlite3* get() const { return entry != nullptr ? entry->db : db; }
    void noteResult(int rc)
    {
        if (connectionSuspect(rc))
            unusable = true;
    }

private:
    ThreadConnections::Entry* entry = nullptr;
    sqlite3* db = nullptr;
    int openRc = SQLITE_OK;
    bool unusable = false;
};

// A statement prepared on the lease's connection, finalized however its rows
// end (a throwing callback too). `rc` is the open or the prepare result; the
// statement is empty unless both succeeded.
using PreparedStatement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;
PreparedStatement prepareOn(ConnectionLease& lease, const std::string& sql, int& rc)
{
    sqlite3_stmt* statement = nullptr;
    rc = lease.openResult();
    if (rc != SQLITE_OK)
        cDebug << " > Query was: " << sql << std::endl;
    else
        rc = sqlite3_prepare_v2(lease.get(), sql.c_str(), static_cast<int>(sql.size()) + 1, &statement, nullptr);
    return PreparedStatement(statement, sqlite3_finalize);
}

}

int exec(const std::string& database, const std::string& sql, RowCallback callback, void* arg)
{
    if (callback == nullptr && hostKind::isDevelopmentHost())
        return 0;
    ConnectionLease lease(database, "exec");
    if (lease.openResult() != SQLITE_OK) {
        cDebug << " > Query was: " << sql << std::endl;
        return lease.openResult();
    }
    const int rc = runStatement(lease.get(), sql, callback, arg, "exec");
    lease.noteResult(rc);
    return rc;
}

int execBound(const std::string& database, const std::string& sql, const std::vector<std::string>& values)
{
    if (hostKind::isDevelopmentHost())
        return 0;
    ConnectionLease lease(database, "execBound");
    int rc = SQLITE_OK;
    const PreparedStatement owned = prepareOn(lease, sql, rc);
    if (lease.openResult() != SQLITE_OK)
        return rc;
    sqlite3_stmt* statement = owned.get();
    for (std::size_t i = 0; rc == SQLITE_OK && i < values.size(); ++i)
        rc = sqlite3_bind_text64(statement, static_cast<int>(i + 1), values[i].data(), values[i].size(),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc == SQLITE_OK && statement != nullptr) {
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        }
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK)
        cDebug << "execBound: " << sqlite3_errmsg(lease.get()) << std::endl << " > Query was: " << sql << std::endl;
    lease.noteResult(rc);
    return rc;
}

void execList(const std::string& database, std::vector<sqlActionSet>& actions)
{
    ConnectionLease lease(database, "execList");
    if (lease.openResult() != SQLITE_OK) {
        for (auto& action : actions)
            action.result = lease.openResult();
        return;
    }
    for (auto& action : actions) {
        action.result = runStatement(lease.get(), action.sql, action.callback, nullptr, "execList");
        lease.noteResult(action.result);
    }
}

int queryNumbers(const std::string& database, const std::string& sql, const std::vector<std::int64_t>& parameters,
                 const NumberRowCallback& row)
{
    ConnectionLease lease(database, "queryNumbers");
    int rc = SQLITE_OK;
    const PreparedStatement owned = prepareOn(lease, sql, rc);
    if (lease.openResult() != SQLITE_OK)
        return rc;
    sqlite3_stmt* statement = owned.get();
    for (std::size_t i = 0; rc == SQLITE_OK && i < parameters.size(); ++i)
        rc = sqlite3_bind_int64(statement, static_cast<int>(i + 1), static_cast<sqlite3_int64>(parameters[i]));
    if (rc == SQLITE_OK && statement != nullptr) {
        const int count = sqlite3_column_count(statement);
        std::vector<NumberColumn> columns(static_cast<std::size_t>(count));
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            for (int i = 0; i < count; ++i) {
                NumberColumn& column = columns[static_cast<std::size_t>(i)];
                const int type = sqlite3_column_type(statement, i);
                column.null = type == SQLITE_NULL;
                column.integer = type == SQLITE_INTEGER;
                column.whole = column.integer ? static_cast<std::int64_t>(sqlite3_column_int64(statement, i)) : 0;
                column.value = !column.null && !column.integer ? sqlite3_column_double(statement, i) : 0;
            }
            row(columns);
        }
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) {
        cDebug << "queryNumbers: " << sqlite3_errmsg(lease.get()) << std::endl << " > Query was: " << sql << std::endl;
    }
    lease.noteResult(rc);
    return rc;
}

void closeThreadConnections()
{
    threadConnections.closeAll();
}

std::size_t threadConnectionCount()
{
    return threadConnections.size();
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
