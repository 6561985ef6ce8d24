#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "storage/BasicTable.h"

class RabbitMq;

namespace sqlDatabase {

// The person history: every point of the path of each person that the 2-D
// tracker has finished with, one row per point in the table "person" of the
// main database, the rows of one person sharing one history id. The same
// layout can go to a recording history and to a mapping history (capped at
// maximumMapSize rows, its count mirrored in "MapSize.txt"), each written
// only while its switch is on; both are off unless a caller sets them.
//
// Writing: one person's points become one multi-row INSERT, built on the
// caller's thread (begin, one add per point, commit) and run later, in commit
// order, on queue 1 of the bus poster's job queue, the worker that also posts
// the bus messages. A statement SQLite rejects loses that person's batch.
// A float that is not finite is written as NULL.
//
// Reading back (the path-map renderer, at start-up): writePath, writeNoise
// and writeBrokenPath fill the static lists below, indexed by history id - 1.
//
// Threads: the builders and the queries belong to one thread (the analysis
// worker, or the thread that builds the analyzer); the static lists and `id`
// take no lock.
class PersonTable : public BasicTable {
public:
    // A loaded path point: image column, image row, height.
    using PathPoints = std::vector<cv::Point3f>;

    // The pieces of one broken path, grouped under their new id.
    struct BrokenPathEntry {
        int newId = 0;
        PathPoints points;
    };

    static constexpr int maximumMapSize = 70000;
    // The id-indexed lists never grow beyond this many ids, whatever id the
    // table holds; rows of larger ids are skipped.
    static constexpr int maximumLoadedIds = 100000;

    // Keeps the poster by reference only: it may be built after this object.
    // pathMaxFrame gives the path queries their frame limit (the facility
    // group's pathMaxFrame), read at each query.
    PersonTable(std::function<int()> pathMaxFrame, RabbitMq& poster);

    // Creates the table in the main database and adds the columns an older
    // layout lacks (on a current table those four statements fail, reported).
    void create();

    // Sets `id` to the largest history id of the main history (0 when empty).
    void getLatestId();
    static int getLatestIDCallback(void* unused, int columnCount, char** values, char** columnNames);

    // One person per target: begin, one add per path point, commit. A begin
    // starts the statement afresh.
    void beginHistory();
    void beginRecordingHistory();
    void beginMappingHistory();
    void addHistory(int id, int frame, float height, int x, int y, int totalFrameCount, float x3d, float y3d,
                    float z3d, int timeframe);
    void addRecordingHistory(int id, int frame, float height, int x, int y, int totalFrameCount, float x3d, float y3d,
                             float z3d, int timeframe);
    void addMappingHistory(int id, int frame, float height, int x, int y, int totalFrameCount, float x3d, float y3d,
                           float z3d, int timeframe);
    // Queues the statement on the poster's queue 1 and empties it; a commit
    // without a row queues nothing.
    void commitHistory();
    void commitRecordingHistory();
    void commitMappingHistory();
    // Rewrites the map-size file with mapSize.
    void updateMapSizeTracker();

    // The switches and targets of the two further histories.
    bool isRecordingHistoryOn() const { return recordingHistoryOn; }
    bool isMappingHistoryOn() const { return mappingHistoryOn; }
    void setRecordingHistory(bool on, const std::string& database);
    // folder: where "MapSize.txt" goes, ending with its separator.
    void setMappingHistory(bool on, const std::string& database, const std::string& folder);
    int getMapSize() const { return mapSize; }
    void setMapSize(int rows) { mapSize = rows; }

    // The statements being built.
    const std::string& getHistoryStatement() const { return historyStatement; }
    const std::string& getRecordingHistoryStatement() const { return recordingHistoryStatement; }
    const std::string& getMappingHistoryStatement() const { return mappingHistoryStatement; }

    // Paths of ids with more than pathMaxFrame + 1 points, not grouped into a broken path.
    void writePath();
    // Paths of ids with at most pathMaxFrame + 1 points.
    void writeNoise();
    // The pieces grouped under a new id, one entry per new id in ascending order.
    void writeBrokenPath();
    static int writePathCallback(void* unused, int columnCount, char** values, char** columnNames);
    static int writeNoiseCallback(void* unused, int columnCount, char** values, char** columnNames);
    static int writeBrokenPathCallback(void* unused, int columnCount, char** values, char** columnNames);

    // The largest history id found by the last getLatestId.
    static int id;
    static std::vector<PathPoints> path;
    // Per id: totalFrameCount minus frame of the last row loaded by writePath.
    static std::vector<int> frame;
    static std::vector<PathPoints> noisePath;
    static std::vector<BrokenPathEntry> brokenPath;

private:
    static std::string beginText(const std::string& table);
    static void appendTuple(std::string& statement, int id, int frame, float height, int x, int y,
                            int totalFrameCount, float x3d, float y3d, float z3d, int timeframe);
    // Steps shared by the commits: closes the statement and queues it on database.
    void queueStatement(const std::string& database, const std::string& statement);
    // `id` limited to maximumLoadedIds (reported when it was larger).
    static std::size_t loadedIdCount(const char* caller);

    const std::function<int()> pathMaxFrame;
    RabbitMq& poster;
    // The switches are set by the recording and mapping threads and read by
    // the tracker's thread; historyLock guards the database names and mapFolder.
    std::atomic<bool> recordingHistoryOn{false};
    std::atomic<bool> mappingHistoryOn{false};
    mutable std::mutex historyLock;
    std::string recordingDatabase;
    std::string mappingDatabase;
    std::string historyStatement;
    std::string recordingHistoryStatement;
    std::string mappingHistoryStatement;
    std::string mapFolder;
    int mapSize = 0;
};

}
