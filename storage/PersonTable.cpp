/*
 * Builds and queues batched person-history inserts, and loads stored paths back into static
 * buffers. Three separate statements (history, recording and mapping) each start from beginText
 * and gain one tuple per add call. Each commit closes its statement and hands it to the poster's
 * process queue. Mapping stops at maximumMapSize rows and writes its count to a file. The
 * recording and mapping targets are set under historyLock and copied out before use. The loaders
 * first fetch the largest id, size the buffers from it, and then let row callbacks fill slot id -
 * 1.
 */
#include "storage/PersonTable.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "net/RabbitMq.h"
#include "storage/SqlDatabase.h"
#include "storage/SqlNumber.h"
#include "util/Debug.h"

namespace sqlDatabase {

// Process-wide buffers, shared by every instance and written by the static callbacks without a
// lock.
int PersonTable::id = 0;
std::vector<PersonTable::PathPoints> PersonTable::path;
std::vector<int> PersonTable::frame;
std::vector<PersonTable::PathPoints> PersonTable::noisePath;
std::vector<PersonTable::BrokenPathEntry> PersonTable::brokenPath;

namespace {

// The columns of one history row that the path queries read.
struct PathRow {
    // -1 marks a column the row did not contain.
    int id = -1;
    int frame = -1;
    int totalFrameCount = -1;
    int newId = -1;
    cv::Point3f point{0.0F, 0.0F, 0.0F};
    bool xSeen = false;
    bool ySeen = false;

    // A row needs a positive id and both x and y. Height may be absent, which leaves z at 0.
    bool usable(int columnCount) const { return columnCount > 0 && id >= 1 && xSeen && ySeen; }
};

const char* required(const char* value)
{
    // Turns a NULL column into an exception, so the caller's handler reports it and aborts the
    // query.
    if (value == nullptr)
        throw std::runtime_error("NULL value");
    return value;
}

// Columns are found by name, so their order in the row does not matter.
PathRow readRow(int columnCount, char** values, char** names, bool readNewId)
{
    PathRow row;
    for (int i = 0; i < columnCount; ++i) {
        // A missing name array or name counts as an unknown column.
        const std::string name = (names != nullptr && names[i] != nullptr) ? names[i] : "";
        const char* value = values != nullptr ? values[i] : nullptr;
        if (name == "id") {
            row.id = strictInt(value);
        } else if (name == "frame") {
            row.frame = strictInt(value);
        } else if (name == "x") {
            row.point.x = strictFloat(value);
            row.xSeen = true;
        } else if (name == "y") {
            row.point.y = strictFloat(value);
            row.ySeen = true;
        } else if (name == "height") {
            row.point.z = strictFloat(value);
        } else if (name == "totalFrameCount") {
            row.totalFrameCount = lenientInt(required(value));
        } else if (readNewId && name == "NewID") {
            // NewID is read only by the broken-path query.
            row.newId = lenientInt(required(value));
        }
    }
    return row;
}

// Reads one row and hands a usable one to use. A value that cannot be read
// is reported and aborts the query (result 1); the rows before it stay loaded.
template <typename Use>
int handleRow(const char* callback, int columnCount, char** values, char** names, bool readNewId, Use use)
{
    try {
        const PathRow row = readRow(columnCount, values, names, readNewId);
        if (row.usable(columnCount))
            use(row);
        return 0;
    } catch (const std::invalid_argument& e) {
        cDebug << "Invalid argument: " << e.what() << " in " << callback << std::endl;
    } catch (const std::out_of_range& e) {
        cDebug << "Out of range: " << e.what() << " in " << callback << std::endl;
    } catch (const std::exception& e) {
        cDebug << "Exception: " << e.what() << " in " << callback << std::endl;
    }
    // Reached only after a caught exception.
    return 1;
}

}

PersonTable::PersonTable(std::function<int()> pathMaxFrame, RabbitMq& poster)
    : BasicTable("person"), pathMaxFrame(std::move(pathMaxFrame)), poster(poster)
{
}

void PersonTable::create()
{
    const std::string database = getDatabase();
    // The composite key allows one row per id and frame.
    exec(database, "CREATE TABLE IF NOT EXISTS '" + name
                       + "' ('id' INTEGER, 'frame' INTEGER, 'height' FLOAT, 'x' INTEGER, 'y' INTEGER, "
                         "'totalFrameCount' INTEGER, 'x3d' REAL, 'y3d' REAL, 'z3d' REAL, 'timeframe' INTEGER, "
                         "PRIMARY KEY('id', 'frame'));");
    // These add the newer columns to a table that was created without them. On a table that
    // already has the column, SQLite rejects the ALTER with a duplicate-column error.
    exec(database, "ALTER TABLE " + name + " ADD COLUMN x3d REAL;");
    exec(database, "ALTER TABLE " + name + " ADD COLUMN y3d REAL;");
    exec(database, "ALTER TABLE " + name + " ADD COLUMN z3d REAL;");
    exec(database, "ALTER TABLE " + name + " ADD COLUMN timeframe INTEGER;");
}

void PersonTable::getLatestId()
{
    // MAX on an empty table still yields one row, and its NULL value sets id to 0.
    exec(getDatabase(), "SELECT MAX (id) FROM " + name, getLatestIDCallback, nullptr);
}

int PersonTable::getLatestIDCallback(void*, int columnCount, char** values, char**)
{
    if (columnCount < 1 || values == nullptr)
        return 0;
    if (values[0] == nullptr) {
        id = 0;
        return 0;
    }
    try {
        // When std::stoi throws, id keeps its previous value.
        id = std::stoi(values[0]);
    } catch (const std::exception& e) {
        cDebug << "getLatestIDCallback" << ": " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

std::string PersonTable::beginText(const std::string& table)
{
    return "INSERT INTO " + table + " (id, frame, height, x, y, totalFrameCount, x3d, y3d, z3d, timeframe) VALUES";
}

void PersonTable::beginHistory()
{
    historyStatement = beginText(name);
}

void PersonTable::beginRecordingHistory()
{
    recordingHistoryStatement = beginText(name);
}

void PersonTable::beginMappingHistory()
{
    if (mapSize >= maximumMapSize) {
        // Emptying the statement makes hasRow false, so the matching commit queues nothing.
        mappingHistoryStatement.clear();
        return;
    }
    mappingHistoryStatement = beginText(name);
}

void PersonTable::appendTuple(std::string& statement, int id, int frame, float height, int x, int y,
                              int totalFrameCount, float x3d, float y3d, float z3d, int timeframe)
{
    // Each tuple ends with a comma; queueStatement turns the final one into the semicolon.
    statement += "(" + std::to_string(id) + "," + std::to_string(frame) + "," + floatLiteral(height) + ","
                 + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(totalFrameCount) + ","
                 + floatLiteral(x3d) + "," + floatLiteral(y3d) + "," + floatLiteral(z3d) + ","
                 + std::to_string(timeframe) + "),";
}

void PersonTable::addHistory(int id, int frame, float height, int x, int y, int totalFrameCount, float x3d, float y3d,
                             float z3d, int timeframe)
{
    appendTuple(historyStatement, id, frame, height, x, y, totalFrameCount, x3d, y3d, z3d, timeframe);
}

void PersonTable::addRecordingHistory(int id, int frame, float height, int x, int y, int totalFrameCount, float x3d,
                                      float y3d, float z3d, int timeframe)
{
    appendTuple(recordingHistoryStatement, id, frame, height, x, y, totalFrameCount, x3d, y3d, z3d, timeframe);
}

void PersonTable::addMappingHistory(int id, int frame, float height, int x, int y, int totalFrameCount, float x3d,
                                    float y3d, float z3d, int timeframe)
{
    if (mapSize >= maximumMapSize)
        return;
    appendTuple(mappingHistoryStatement, id, frame, height, x, y, totalFrameCount, x3d, y3d, z3d, timeframe);
    // mapSize counts appended tuples, not committed ones.
    ++mapSize;
}

namespace {

// A statement holds a row once it ends with the comma after a tuple.
bool hasRow(const std::string& statement)
{
    return !statement.empty() && statement.back() == ',';
}

}

void PersonTable::queueStatement(const std::string& database, const std::string& statement)
{
    // Works on a copy, since the caller clears its statement right after this call.
    std::string closed = statement;
    closed.back() = ';';
    // The job captures the database path and the statement by value, so it does not depend on this
    // object's strings.
    poster.getQueue().insertQueueProcess(
        [database, closed = std::move(closed)] { exec(database, closed); }, 1);
}

void PersonTable::commitHistory()
{
    if (hasRow(historyStatement))
        queueStatement(getDatabase(), historyStatement);
    historyStatement.clear();
}

void PersonTable::commitRecordingHistory()
{
    if (hasRow(recordingHistoryStatement)) {
        std::unique_lock<std::mutex> guard(historyLock);
        // Only the path is copied under the lock; the queueing happens without it.
        const std::string database = recordingDatabase;
        guard.unlock();
        queueStatement(database, recordingHistoryStatement);
    }
    recordingHistoryStatement.clear();
}

void PersonTable::commitMappingHistory()
{
    if (hasRow(mappingHistoryStatement) && mapSize < maximumMapSize) {
        std::unique_lock<std::mutex> guard(historyLock);
        const std::string database = mappingDatabase;
        guard.unlock();
        queueStatement(database, mappingHistoryStatement);
        // The file is rewritten with the running count after each queued mapping batch.
        updateMapSizeTracker();
    }
    mappingHistoryStatement.clear();
}

void PersonTable::updateMapSizeTracker()
{
    std::unique_lock<std::mutex> guard(historyLock);
    const std::string folder = mapFolder;
    guard.unlock();
    // mapFolder is joined without a separator, so it must end with one; trunc replaces the
    // previous count.
    std::ofstream file(folder + "MapSize.txt", std::ios::out | std::ios::trunc);
    // A file that cannot be opened is skipped without a message.
    if (file)
        file << mapSize << "\n";
}

void PersonTable::setRecordingHistory(bool on, const std::string& database)
{
    std::lock_guard<std::mutex> guard(historyLock);
    recordingHistoryOn = on;
    recordingDatabase = database;
}

void PersonTable::setMappingHistory(bool on, const std::string& database, const std::string& folder)
{
    std::lock_guard<std::mutex> guard(historyLock);
    mappingHistoryOn = on;
    mappingDatabase = database;
    mapFolder = folder;
}

std::size_t PersonTable::loadedIdCount(const char* caller)
{
    if (id <= 0)
        return 0;
    // Ids above the cap get no slot, so the callbacks' bounds checks ignore their rows.
    if (id > maximumLoadedIds) {
        cDebug << caller << ": largest id " << id << " exceeds " << maximumLoadedIds << "; larger ids are skipped"
               << std::endl;
        return maximumLoadedIds;
    }
    return static_cast<std::size_t>(id);
}

void PersonTable::writePath()
{
    getLatestId();
    const std::size_t count = loadedIdCount("writePath");
    // Slot id - 1 holds the points of that id; both vectors are reset so that nothing from an
    // earlier load remains.
    path.assign(count, {});
    frame.assign(count, 0);
    // Ids whose largest frame exceeds pathMaxFrame() count as paths and writeNoise takes the rest;
    // rows that carry a NewID are left to writeBrokenPath.
    exec(getDatabase(),
         "SELECT * from " + name + " WHERE id IN(SELECT id from person group by id HAVING max(frame) >"
             + std::to_string(pathMaxFrame()) + ") AND NewID IS NULL;",
         writePathCallback, nullptr);
}

void PersonTable::writeNoise()
{
    getLatestId();
    noisePath.assign(loadedIdCount("writeNoise"), {});
    exec(getDatabase(),
         "SELECT * from " + name + " WHERE id IN(SELECT id from person group by id HAVING max(frame) <="
             + std::to_string(pathMaxFrame()) + ")",
         writeNoiseCallback, nullptr);
}

void PersonTable::writeBrokenPath()
{
    brokenPath.clear();
    exec(getDatabase(), "SELECT * FROM " + name + " WHERE NewID IS NOT NULL ORDER BY NewID",
         writeBrokenPathCallback, nullptr);
}

int PersonTable::writePathCallback(void*, int columnCount, char** values, char** columnNames)
{
    return handleRow("writePathCallback", columnCount, values, columnNames, false, [](const PathRow& row) {
        // usable() guarantees id >= 1, so id - 1 cannot underflow: id 5 uses slot 4.
        const auto index = static_cast<std::size_t>(row.id - 1);
        if (index >= path.size())
            return;
        path[index].push_back(row.point);
        // The last row read for an id decides: totalFrameCount 120 and frame 100 store 20.
        const long long difference = static_cast<long long>(row.totalFrameCount) - row.frame;
        frame[index] = static_cast<int>(std::clamp<long long>(difference, INT_MIN, INT_MAX));
    });
}

int PersonTable::writeNoiseCallback(void*, int columnCount, char** values, char** columnNames)
{
    return handleRow("writeNoiseCallback", columnCount, values, columnNames, false, [](const PathRow& row) {
        const auto index = static_cast<std::size_t>(row.id - 1);
        if (index < noisePath.size())
            noisePath[index].push_back(row.point);
    });
}

int PersonTable::writeBrokenPathCallback(void*, int columnCount, char** values, char** columnNames)
{
    return handleRow("writeBrokenPathCallback", columnCount, values, columnNames, true, [](const PathRow& row) {
        // Linear search by NewID. Rows with the same NewID join one entry in the order they
        // arrive, and since the query orders by NewID, the entries stay in NewID order.
        for (auto& entry : brokenPath) {
            if (entry.newId == row.newId) {
                entry.points.push_back(row.point);
                return;
            }
        }
        brokenPath.push_back({row.newId, {row.point}});
    });
}

}
