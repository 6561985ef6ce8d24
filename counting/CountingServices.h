#pragma once

#include <chrono>
#include <functional>

class DatabaseLogger;
class OccupancyCountTable;
class ParamHandler;
class RabbitMq;

namespace sqlDatabase {
class BrightnessDetectLogTable;
class CountingTable;
class HumanDetectLogTable;
class OperateHourTable;
class ParamTable;
class PathLogTable;
class PersonTable;
class RecordScheduleTable;
}

// What the frame analyzer and its counters use of the program's stores: the
// live parameter set, the logger, the writers and log tables, the schedules,
// the full configuration refresh, and the wall clock. In the program they all
// come from the ParamHandler (fromHandler); tests may point one at their own
// object. Every reference must outlive the analyzer and its counters.
struct CountingServices {
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    sqlDatabase::ParamTable& params;
    DatabaseLogger& logger;
    sqlDatabase::CountingTable& counting;
    const sqlDatabase::OperateHourTable& operateHours;
    const sqlDatabase::RecordScheduleTable& recordSchedule;
    sqlDatabase::BrightnessDetectLogTable& brightnessLog;
    sqlDatabase::PathLogTable& pathLog;
    // The full configuration re-read (ParamHandler::refresh); called by the
    // analyzer's init without the parameter table's lock held.
    std::function<void()> refresh;
    // The wall clock of the frame bookkeeping and the count time; empty: the system clock.
    Clock clock;
    // The person history written by the two-dimensional tracker; none when null.
    sqlDatabase::PersonTable* personTable = nullptr;
    // The bus poster of the queue message; none when null.
    RabbitMq* poster = nullptr;
    // The occupancy rows of the occupancy counter; no occupancy counter when null.
    OccupancyCountTable* occupancy = nullptr;
    // The deep analyser's five-minute statistics rows; none when null.
    sqlDatabase::HumanDetectLogTable* humanDetectLog = nullptr;

    std::chrono::system_clock::time_point now() const { return clock ? clock() : std::chrono::system_clock::now(); }

    static CountingServices fromHandler(ParamHandler& handler);
};
