#pragma once

#include <atomic>
#include <cstddef>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "storage/BasicTable.h"

class LogChannel;
class RabbitMq;

namespace sqlDatabase {

// Records what the system counted: the in/out rows of the counting database,
// the raw event rows of the event database (each also published on the bus
// as "qzr-eventrawdata"), the occupancy messages ("qzr-occupancyrawdata"),
// and the heat-map, dwell, shelf-label, customer-service and queue rows. It
// also keeps the running in and out totals that the web API reports and clears.
//
// A count or event row whose insert fails is kept in a backlog and retried,
// oldest first and at most six per call, after a later insert of the same
// writer succeeds. Each backlog keeps at most backlogLimit rows: beyond that
// the oldest row is dropped and reported (the first drop at once, then at
// most once a minute). The other writers keep nothing: a failed row is lost.
//
// A float that is not finite is written as NULL, so the rest of its row (or
// of an hourly batch) is kept.
//
// The writers and the backlogs belong to the analysis thread. The totals are
// atomic: the web API may read and clear them from its own thread.
class CountingTable : public BasicTable {
public:
    static constexpr std::size_t defaultBacklogLimit = 5000;
    static constexpr std::size_t retriesPerCall = 6;

    struct CountRow {
        int timestamp = 0;
        int in = 0;
        int out = 0;
    };

    struct EventRow {
        int regionId = 0;
        int metricId = 0;
        int peopleTypeId = 0;
        int combineObjectTypeId = 0;
        int peopleId = 0;
        std::time_t start = 0;
        std::time_t end = 0;
    };

    // The poster is only stored here; it must outlive the table's last write.
    explicit CountingTable(RabbitMq& poster, std::size_t backlogLimit = defaultBacklogLimit);

    // Creates EventRaw in the event database when missing, and adds its
    // CombineObjectTypeID column when an older table lacks it.
    static void createEventRawTable();

    // Adds to the totals and stores one counting row (time: the frame's count time).
    void write(int in, int out, int countTime);
    // Stores one EventRaw row and publishes the event.
    void writeEventRaw(int regionId, int metricId, int peopleTypeId, int combineObjectTypeId, int peopleId,
                       std::time_t start, std::time_t end);
    // Publishes one occupancy reading stamped with the current time; no row.
    void writeOccupancyRaw(int roiId, int combineObjectTypeId, int objectCount, int occupancyTypeId,
                           int objectCountUnit);

    // a / b: passed by / engaged in the tracking zone; c / d: the same for the area.
    void writeHeat(unsigned a, unsigned b, float dwellTracking, unsigned c, unsigned d, float dwellArea);
    // One row per cell of a one-channel float grid that is not -1, in one transaction.
    void writeHeatZoneHourly(cv::Mat grid, int time);
    // text: the shelf-label JSON of the multi-zone heat tracker, stored as given.
    void writeMultipleHeat(std::string text, float dwell);
    void writeServeTime(float first, float second, float third, float fourth);
    // One QueueCounting row; a failed insert is reported (no backlog) and gives false.
    bool writeQueueProcessTime(float serveTime, float queueTime, int lastServeTime, int queueType);

    // The running totals since the last reset.
    static std::atomic<int>& getInCount();
    static std::atomic<int>& getOutCount();
    // Reads both totals and sets them to 0, each in one atomic step, so a
    // count added meanwhile goes to this answer or the next, never lost.
    static std::pair<int, int> takeCounts();
    // Sets both totals to 0.
    static void setReset(bool reset);

    // The statements the writers run.
    static std::string countStatement(const CountRow& row);
    static std::string eventStatement(const EventRow& row);
    static std::string heatZoneHourlyScript(const cv::Mat& grid, int time);
    // The HeatMap and the HeatMapDwell statement of writeHeat.
    static std::pair<std::string, std::string> heatStatements(std::time_t now, unsigned a, unsigned b,
                                                              float dwellTracking, unsigned c, unsigned d,
                                                              float dwellArea);
    static std::string multipleHeatStatement(const std::string& localTime, const std::string& text, float dwell);
    static std::string serveTimeStatement(std::time_t now, float first, float second, float third, float fourth);
    static std::string queueProcessTimeStatement(std::time_t now, float serveTime, float queueTime,
                                                 int lastServeTime, int queueType);
    // The event and occupancy messages (compact JSON, keys in ascending order).
    static std::string eventMessage(const EventRow& row);
    static std::string occupancyMessage(int roiId, int combineObjectTypeId, int objectCount, int occupancyTypeId,
                                        int objectCountUnit, std::time_t now);
    // A float as "%f" (rounded down first when whole), "NULL" when not finite.
    static std::string sqlFloat(float value, bool whole);

    const std::deque<CountRow>& getCountBacklog() const { return countBacklog; }
    const std::deque<EventRow>& getEventBacklog() const { return eventBacklog; }
    unsigned long long getDroppedBacklogRows() const { return droppedRows; }

    // Where backlog drops are reported; the console debug stream until set.
    // Start-up points it at the logger's "Counting" channel.
    void setLogChannel(LogChannel& channel);
    void setWarningSink(std::function<void(const std::string&)> sink);
    // The wall clock of the writers (seconds since the epoch); nullptr: the system clock.
    void setClock(std::function<std::time_t()> clock);

private:
    template <typename Row>
    void storeWithBacklog(std::deque<Row>& backlog, const Row& row, const std::string& database,
                          std::string (*statement)(const Row&), const char* kind);
    void reportDrop(const std::string& what);
    std::time_t now() const;

    RabbitMq& poster;
    std::deque<CountRow> countBacklog;
    std::deque<EventRow> eventBacklog;
    const std::size_t backlogLimit;
    unsigned long long droppedRows = 0;
    unsigned long long droppedAtLastReport = 0;
    bool dropReported = false;
    std::time_t lastDropReport = 0;
    std::function<void(const std::string&)> warningSink;
    std::function<std::time_t()> clock;

    static std::atomic<int> inCount;
    static std::atomic<int> outCount;
};

}
