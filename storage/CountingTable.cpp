/*
 * Writes counting results into several SQLite databases and publishes event and occupancy readings
 * on the message bus. Each writer builds its SQL with a static statement builder, so the text can
 * be checked without a database, and runs it with exec on a shared database name. Count and event
 * rows go through storeWithBacklog, which keeps failed rows in a bounded deque and retries them
 * after a later success. Dropped rows are reported through reportDrop at a throttled rate. The
 * static atomic in/out totals are shared by every instance, and now() and the warning sink can be
 * swapped for tests or for the logger.
 */
#include "storage/CountingTable.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "net/RabbitMq.h"
#include "storage/LogChannel.h"
#include "storage/SqlDatabase.h"
#include "util/Debug.h"
#include "util/Utils.h"

namespace sqlDatabase {

namespace {

// strftime format: %F is YYYY-MM-DD and %X the locale's time. It is used for every local and UTC
// string in the messages and for the HeatMapESL time.
constexpr const char* timeFormat = "%F %X";
// Minimum number of seconds between two backlog drop reports after the first one.
constexpr std::time_t dropReportInterval = 60;

// Taking long long lets int and std::time_t fields share one formatter without narrowing.
std::string decimal(long long value)
{
    return std::to_string(value);
}

int columnCallback(void* arg, int columnCount, char** columns, char** names)
{
    auto* found = static_cast<bool*>(arg);
    for (int i = 0; i < columnCount; ++i) {
        if (names[i] != nullptr && std::string(names[i]) == "name" && columns[i] != nullptr) {
            std::string name = columns[i];
            for (auto& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name == "combineobjecttypeid")
                *found = true;
        }
    }
    return 0;
}

}

// Static, so every CountingTable instance adds to the same totals.
std::atomic<int> CountingTable::inCount{0};
std::atomic<int> CountingTable::outCount{0};

CountingTable::CountingTable(RabbitMq& poster, std::size_t backlogLimit)
    : BasicTable("counting"), poster(poster), backlogLimit(backlogLimit)
{
}

void CountingTable::createEventRawTable()
{
    const std::string database = shared(DatabaseName::EventRaw);
    exec(database, "CREATE TABLE IF NOT EXISTS EventRaw (ID INTEGER PRIMARY KEY AUTOINCREMENT, RegionID INTEGER, "
                   "MetricID INTEGER, PeopleTypeID INTEGER, PeopleID INTEGER, EventStartTimeStamp INTEGER, "
                   "EventEndTimeStamp INTEGER);");
    bool hasColumn = false;
    if (exec(database, "PRAGMA table_info(EventRaw);", columnCallback, &hasColumn) == 0 && !hasColumn)
        exec(database, "ALTER TABLE EventRaw ADD COLUMN CombineObjectTypeID INTEGER;");
}

// For example, 2.7 with whole gives floor 2.0, printed "2.000000". -0.5 with whole gives
// "-1.000000", since floor rounds toward minus infinity. NaN or infinity gives the SQL keyword
// NULL.
std::string CountingTable::sqlFloat(float value, bool whole)
{
    if (!std::isfinite(value))
        return "NULL";
    const double printed = whole ? std::floor(static_cast<double>(value)) : static_cast<double>(value);
    // The largest float prints as 39 digits plus sign and ".000000", well under 64 bytes, so
    // snprintf never truncates.
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%f", printed);
    return buffer;
}

// Example: {100, 3, 1} gives "INSERT INTO counting(timestamp, invalue, outvalue, size )
// VALUES(100,3,1,'')". The size column always gets an empty string.
std::string CountingTable::countStatement(const CountRow& row)
{
    return "INSERT INTO counting(timestamp, invalue, outvalue, size ) VALUES(" + decimal(row.timestamp) + "," +
           decimal(row.in) + "," + decimal(row.out) + ",'')";
}

// The column list names CombineObjectTypeID, so this insert needs createEventRawTable's migration
// to have run on older databases.
std::string CountingTable::eventStatement(const EventRow& row)
{
    return "INSERT INTO EventRaw (RegionID, MetricID, PeopleTypeID, CombineObjectTypeID, PeopleID , "
           "EventStartTimeStamp, EventEndTimeStamp) VALUES(" +
           decimal(row.regionId) + "," + decimal(row.metricId) + "," + decimal(row.peopleTypeId) + "," +
           decimal(row.combineObjectTypeId) + "," + decimal(row.peopleId) + "," + decimal(row.start) + "," +
           decimal(row.end) + ");";
}

// Each time is sent three ways: raw epoch seconds, local time and UTC, all built from the same
// std::time_t.
std::string CountingTable::eventMessage(const EventRow& row)
{
    nlohmann::json message;
    message["RoiId"] = row.regionId;
    message["MetricId"] = row.metricId;
    message["PeopleTypeId"] = row.peopleTypeId;
    message["CombineObjectTypeId"] = row.combineObjectTypeId;
    message["PeopleId"] = row.peopleId;
    message["EventStartTime"] = row.start;
    message["EventStartLocalTime"] = getDateTimeString(row.start, timeFormat);
    message["EventStartUTCTime"] = getUTCDateTimeString(row.start, timeFormat);
    message["EventEndTime"] = row.end;
    message["EventEndLocalTime"] = getDateTimeString(row.end, timeFormat);
    message["EventEndUTCTime"] = getUTCDateTimeString(row.end, timeFormat);
    return message.dump();
}

std::string CountingTable::occupancyMessage(int roiId, int combineObjectTypeId, int objectCount, int occupancyTypeId,
                                            int objectCountUnit, std::time_t now)
{
    nlohmann::json message;
    message["RoiId"] = roiId;
    message["CombineObjectTypeId"] = combineObjectTypeId;
    message["ObjectCount"] = objectCount;
    message["Timestamp"] = now;
    message["LocalTime"] = getDateTimeString(now, timeFormat);
    message["UTCTime"] = getUTCDateTimeString(now, timeFormat);
    message["OccupancyTypeId"] = occupancyTypeId;
    message["ObjectCountUnit"] = objectCountUnit;
    return message.dump();
}

// The whole grid goes into one BEGIN/COMMIT script so the hour's cells are stored together. Row
// index r and column index k are written as the cell's position. Cells equal to -1 are skipped,
// and values are floored by sqlFloat. width is grid.cols / 40 in integer division: 120 columns
// give 3, 39 give 0. An empty grid yields just "BEGIN TRANSACTION; COMMIT; ".
std::string CountingTable::heatZoneHourlyScript(const cv::Mat& grid, int time)
{
    std::string script = "BEGIN TRANSACTION; ";
    const std::string width = decimal(grid.cols / 40);
    for (int r = 0; r < grid.rows; ++r) {
        const float* row = grid.ptr<float>(r);
        for (int k = 0; k < grid.cols; ++k) {
            if (row[k] == -1.0f)
                continue;
            script += "INSERT INTO HeatZoneHourly VALUES(" + decimal(time) + "," + decimal(k) + "," + decimal(r) +
                      "," + sqlFloat(row[k], true) + "," + width + ", 1); ";
        }
    }
    script += "COMMIT; ";
    return script;
}

// Both statements share one timestamp. HeatMap receives the counts in the order b, a, d, c, and
// both dwell values are floored. Example: now 50, a=1, b=2, c=3, d=4 gives "INSERT INTO HeatMap
// VALUES(50,2,1,4,3);".
std::pair<std::string, std::string> CountingTable::heatStatements(std::time_t now, unsigned a, unsigned b,
                                                                  float dwellTracking, unsigned c, unsigned d,
                                                                  float dwellArea)
{
    const std::string t = decimal(now);
    return {"INSERT INTO HeatMap VALUES(" + t + "," + std::to_string(b) + "," + std::to_string(a) + "," +
                std::to_string(d) + "," + std::to_string(c) + ");",
            "INSERT INTO HeatMapDwell VALUES(" + t + "," + sqlFloat(dwellTracking, true) + "," +
                sqlFloat(dwellArea, true) + ");"};
}

// Both strings go through quote so the shelf-label JSON can hold quotes; the dwell value is
// floored.
std::string CountingTable::multipleHeatStatement(const std::string& localTime, const std::string& text, float dwell)
{
    return "INSERT INTO HeatMapESL VALUES(" + quote(localTime) + "," + quote(text) + "," + sqlFloat(dwell, true) +
           ");";
}

// Unlike the heat writers, these times keep their fraction ("%f", six decimals).
std::string CountingTable::serveTimeStatement(std::time_t now, float first, float second, float third, float fourth)
{
    return "INSERT INTO CustomerServices VALUES(" + decimal(now) + "," + sqlFloat(first, false) + "," +
           sqlFloat(second, false) + "," + sqlFloat(third, false) + "," + sqlFloat(fourth, false) + ");";
}

std::string CountingTable::queueProcessTimeStatement(std::time_t now, float serveTime, float queueTime,
                                                     int lastServeTime, int queueType)
{
    return "INSERT INTO QueueCounting (timestamp, serveTime, queueTime, lastServeTime , queueType) VALUES(" +
           decimal(now) + "," + sqlFloat(serveTime, false) + "," + sqlFloat(queueTime, false) + "," +
           decimal(lastServeTime) + "," + decimal(queueType) + ");";
}

// A failed row is appended and the deque is trimmed from the front, so the newest rows survive.
// With limit 2 and backlog [A,B], a failing C gives [A,B,C], then A is dropped to leave [B,C]. The
// row that just failed is not retried in the same call.
template <typename Row>
void CountingTable::storeWithBacklog(std::deque<Row>& backlog, const Row& row, const std::string& database,
                                     std::string (*statement)(const Row&), const char* kind)
{
    if (exec(database, statement(row)) != 0) {
        backlog.push_back(row);
        while (backlog.size() > backlogLimit) {
            // The SQL is built before pop_front so the report can show the row that is being
            // discarded.
            const std::string dropped = statement(backlog.front());
            backlog.pop_front();
            ++droppedRows;
            reportDrop(std::string(kind) + " backlog full: dropped the oldest row (" + dropped + ")");
        }
        return;
    }
    // After a success, retries run oldest first and stop at the first failure, which keeps the
    // backlog order. Rows may therefore land in the table after newer ones.
    for (std::size_t k = 0; k < retriesPerCall && !backlog.empty(); ++k) {
        if (exec(database, statement(backlog.front())) != 0)
            break;
        backlog.pop_front();
    }
}

void CountingTable::write(int in, int out, int countTime)
{
    // The totals are updated before the insert, so the web API sees these counts even when the row
    // ends up in the backlog.
    inCount += in;
    outCount += out;
    storeWithBacklog(countBacklog, CountRow{countTime, in, out}, shared(DatabaseName::Counting), &countStatement,
                     "Counting");
}

void CountingTable::writeEventRaw(int regionId, int metricId, int peopleTypeId, int combineObjectTypeId, int peopleId,
                                  std::time_t start, std::time_t end)
{
    const EventRow row{regionId, metricId, peopleTypeId, combineObjectTypeId, peopleId, start, end};
    // The event is published whatever the outcome of the store, including when the row went to the
    // backlog.
    storeWithBacklog(eventBacklog, row, shared(DatabaseName::EventRaw), &eventStatement, "Event");
    const std::string message = eventMessage(row);
    cDebug << "Sending event raw data: " << message << std::endl;
    poster.insertMessage("qzr-eventrawdata", message);
}

void CountingTable::writeOccupancyRaw(int roiId, int combineObjectTypeId, int objectCount, int occupancyTypeId,
                                      int objectCountUnit)
{
    // Stamped with now(), so setClock controls the message time; nothing is stored in a database.
    const std::string message =
        occupancyMessage(roiId, combineObjectTypeId, objectCount, occupancyTypeId, objectCountUnit, now());
    cDebug << "Sending occupancy data: " << message << std::endl;
    poster.insertMessage("qzr-occupancyrawdata", message);
}

void CountingTable::writeHeat(unsigned a, unsigned b, float dwellTracking, unsigned c, unsigned d, float dwellArea)
{
    // The two inserts run separately and their results are ignored, so one can succeed while the
    // other fails.
    const auto [heat, dwell] = heatStatements(now(), a, b, dwellTracking, c, d, dwellArea);
    const std::string database = shared(DatabaseName::HeatCounting);
    exec(database, heat);
    exec(database, dwell);
}

void CountingTable::writeHeatZoneHourly(cv::Mat grid, int time)
{
    // Only a one-channel float grid can be read through ptr<float>; other types are rejected
    // before any SQL runs. An empty grid passes the check.
    if (!grid.empty() && grid.type() != CV_32FC1) {
        cDebug << "writeHeatZoneHourly: the grid is not a one-channel float matrix" << std::endl;
        return;
    }
    exec(shared(DatabaseName::HeatCounting), heatZoneHourlyScript(grid, time));
}

void CountingTable::writeMultipleHeat(std::string text, float dwell)
{
    // The HeatMapESL time is a local-time string, not epoch seconds.
    exec(shared(DatabaseName::HeatCounting),
         multipleHeatStatement(getDateTimeString(now(), timeFormat), text, dwell));
}

void CountingTable::writeServeTime(float first, float second, float third, float fourth)
{
    exec(shared(DatabaseName::HeatCounting), serveTimeStatement(now(), first, second, third, fourth));
}

bool CountingTable::writeQueueProcessTime(float serveTime, float queueTime, int lastServeTime, int queueType)
{
    const std::string statement = queueProcessTimeStatement(now(), serveTime, queueTime, lastServeTime, queueType);
    // exec returns 0 on success; any other value takes the reporting path below.
    if (exec(shared(DatabaseName::QueueCounting), statement) == 0)
        return true;
    const std::string text = "QueueCounting row not written: " + statement;
    if (warningSink)
        warningSink(text);
    else
        cDebug << text << std::endl;
    return false;
}

std::atomic<int>& CountingTable::getInCount()
{
    return inCount;
}

std::atomic<int>& CountingTable::getOutCount()
{
    return outCount;
}

std::pair<int, int> CountingTable::takeCounts()
{
    // Each total is swapped to 0 separately, so in and out are not read at exactly the same
    // instant.
    const int in = inCount.exchange(0);
    const int out = outCount.exchange(0);
    return {in, out};
}

void CountingTable::setReset(bool)
{
    // The argument is ignored; both totals are always cleared.
    inCount = 0;
    outCount = 0;
}

void CountingTable::setLogChannel(LogChannel& channel)
{
    // Only the channel's sink function is kept, not the channel itself.
    setWarningSink(channel.warningSink());
}

void CountingTable::setWarningSink(std::function<void(const std::string&)> sink)
{
    warningSink = std::move(sink);
}

void CountingTable::setClock(std::function<std::time_t()> newClock)
{
    clock = std::move(newClock);
}

std::time_t CountingTable::now() const
{
    // An empty clock function falls back to std::time, the system clock.
    return clock ? clock() : std::time(nullptr);
}

// The first drop is reported at once because dropReported starts false. Later drops within 60 s
// are only counted, and the next report gives the count since the last one. Example: a drop at t=0
// is reported as "1", five silent drops follow at t=10..50, and a drop at t=60 reports "6 row(s)
// dropped since the last report, 7 in all".
void CountingTable::reportDrop(const std::string& what)
{
    const std::time_t current = now();
    if (dropReported && current - lastDropReport < dropReportInterval)
        return;
    const std::string text = what + "; " + std::to_string(droppedRows - droppedAtLastReport) +
                             " row(s) dropped since the last report, " + std::to_string(droppedRows) + " in all";
    dropReported = true;
    lastDropReport = current;
    droppedAtLastReport = droppedRows;
    if (warningSink)
        warningSink(text);
    else
        cDebug << text << std::endl;
}

}
