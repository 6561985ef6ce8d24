/*
 * Reads the tracker's person table in one pass, groups its points into per-person paths for the
 * map generator, and later deletes the rows that the read covered. readPersonPaths opens its own
 * connection, selects every row with its rowid ordered by id and frame, and keeps the highest
 * rowid as lastRow. It then sorts the points into paths, noise and broken paths. clearPersonPaths
 * deletes rows up to a given rowid, so the lastRow from a read must be handed to it. Both fail
 * softly: the read returns nothing and the clear returns false.
 */
#include "legacy/PersonPathReader.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "storage/SqlDatabase.h"
#include "util/Debug.h"

namespace legacy {

namespace {

// One person-table row as read. point holds (x, y, height); newId is set only when the table has a
// NewID column and this row's value there is not NULL.
struct Row {
    int id = 0;
    int frame = 0;
    cv::Point3f point;
    std::optional<int> newId;
};

// Opens an existing database read-write without creating it. On any failure db stays null, which
// every user checks before touching it.
class Connection {
public:
    explicit Connection(const std::string& file)
    {
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            // sqlite3_open_v2 may hand back a handle even when it fails, so the handle is closed
            // before being dropped.
            sqlite3_close(db);
            db = nullptr;
        } else {
            // Another connection holding a lock then makes calls wait up to the shared timeout
            // instead of failing at once.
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

}

std::optional<PersonPaths> readPersonPaths(const std::string& database, int pathMaxFrame)
{
    Connection connection(database);
    std::vector<Row> rows;
    // Highest rowid seen; it stays 0 for an empty table.
    sqlite3_int64 lastRow = 0;
    sqlite3_stmt* statement = nullptr;
    bool read = connection.db != nullptr
        && sqlite3_prepare_v2(connection.db, "SELECT rowid, * FROM person ORDER BY id, frame;", -1, &statement,
                              nullptr) == SQLITE_OK;
    if (read) {
        std::map<std::string, int> columns;
        // Column 0 is the selected rowid, so names are mapped from column 1 on. Lookup by name
        // lets the column order vary and NewID be absent.
        for (int i = 1; i < sqlite3_column_count(statement); ++i)
            columns[sqlite3_column_name(statement, i)] = i;
        const auto column = [&](const char* name) { return columns.count(name) ? columns[name] : -1; };
        const int id = column("id"), frame = column("frame"), x = column("x"), y = column("y"),
                  height = column("height"), newId = column("NewID");
        // Only NewID may be missing; without any of the other five columns the read fails before
        // stepping.
        read = id >= 0 && frame >= 0 && x >= 0 && y >= 0 && height >= 0;
        int step = SQLITE_ROW;
        while (read && (step = sqlite3_step(statement)) == SQLITE_ROW) {
            Row row;
            lastRow = std::max(lastRow, sqlite3_column_int64(statement, 0));
            row.id = sqlite3_column_int(statement, id);
            row.frame = sqlite3_column_int(statement, frame);
            row.point = {static_cast<float>(sqlite3_column_double(statement, x)),
                         static_cast<float>(sqlite3_column_double(statement, y)),
                         static_cast<float>(sqlite3_column_double(statement, height))};
            if (newId >= 0 && sqlite3_column_type(statement, newId) != SQLITE_NULL)
                row.newId = sqlite3_column_int(statement, newId);
            rows.push_back(row);
        }
        // A loop that stopped on anything but SQLITE_DONE counts as a failed read, so a partial
        // result never reaches the grouping.
        read = read && step == SQLITE_DONE;
    }
    // Runs on every path; with a failed prepare the statement is null and finalizing it does
    // nothing.
    sqlite3_finalize(statement);
    if (!read) {
        cDebug << "Path maps: the person table cannot be read" << std::endl;
        return std::nullopt;
    }

    // Last frame per id. Rows come ordered by frame, so this is each id's final row, and the max
    // keeps it right regardless.
    std::map<int, int> lastFrame;
    for (const Row& row : rows)
        lastFrame[row.id] = std::max(lastFrame.count(row.id) ? lastFrame[row.id] : row.frame, row.frame);
    std::map<int, PersonMapGenerate::Path> paths;
    std::map<int, PersonMapGenerate::Path> noise;
    std::map<int, PersonMapGenerate::Path> broken;
    // With pathMaxFrame 100, an id last seen at frame 80 goes wholly to noise, while one last seen
    // at 250 gives its rows without a new id to paths. A row with newId 7 is also added to broken
    // path 7 even when it went to noise.
    for (const Row& row : rows) {
        if (lastFrame[row.id] <= pathMaxFrame)
            noise[row.id].push_back(row.point);
        else if (!row.newId)
            paths[row.id].push_back(row.point);
        if (row.newId)
            broken[*row.newId].push_back(row.point);
    }
    // Maps iterate by ascending id, so each list is in id order and each path keeps the frame
    // order of the query.
    PersonMapGenerate::Lists lists;
    for (auto& [id, path] : paths)
        lists.paths.push_back(std::move(path));
    for (auto& [id, path] : noise)
        lists.noise.push_back(std::move(path));
    for (auto& [id, path] : broken)
        lists.brokenPaths.emplace_back(id, std::move(path));
    return PersonPaths{std::move(lists), static_cast<std::int64_t>(lastRow)};
}

bool clearPersonPaths(const std::string& database, std::int64_t lastRow)
{
    Connection connection(database);
    if (connection.db == nullptr)
        return false;
    sqlite3_stmt* statement = nullptr;
    // The chain stops at the first failing step; only a delete that ran to SQLITE_DONE counts as
    // cleared.
    bool cleared = sqlite3_prepare_v2(connection.db, "DELETE FROM person WHERE rowid <= ?;", -1, &statement, nullptr)
            == SQLITE_OK
        && sqlite3_bind_int64(statement, 1, lastRow) == SQLITE_OK && sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    return cleared;
}

}
