#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace sqlDatabase {

// The thirteen database files (and the path-log folder) of the registry, in registry order.
enum class DatabaseName : std::size_t {
    Main,
    Counting,
    HeatCounting,
    Esl,
    MultiZone,
    QueueCounting,
    EventRaw,
    VideoSchedule,
    Log,
    HumanDetectLog,
    BrightnessDetectLog,
    OccupancyCount,
    PathLogFolder,
};
inline constexpr std::size_t databaseNameCount = 13;

// Base of every table object: a table name and the object's own copies of the
// thirteen registry names. Statements always run on the process-wide shared
// names, which ParamHandler::init chooses and every refresh restores. The
// shared names are guarded by one lock, so a refresh on one thread never
// hands a half-written name to a statement on another.
class BasicTable {
public:
    BasicTable() = default;
    explicit BasicTable(std::string name) : name(std::move(name)) {}
    virtual ~BasicTable() = default;

    const std::string& getName() const { return name; }

    // The shared (process-wide) name of one registry entry.
    static std::string shared(DatabaseName which);
    static std::string getDatabase() { return shared(DatabaseName::Main); }
    static std::string getCountingDatabase() { return shared(DatabaseName::Counting); }

    // The default locations of the registry, resolved as device paths: on the
    // device the production list, on a development host the developer's list.
    static std::string defaultLocation(DatabaseName which, bool developmentHost);

    // The registry rule: an own copy, once set, wins over the shared name; an
    // object without one adopts the given value. Always returns 0.
    int setDatabase(DatabaseName which, const std::string& value);

    int setMainDatabase(const std::string& v) { return setDatabase(DatabaseName::Main, v); }
    int setCountingDatabase(const std::string& v) { return setDatabase(DatabaseName::Counting, v); }
    int setHeatDatabase(const std::string& v) { return setDatabase(DatabaseName::HeatCounting, v); }
    int setESLDatabase(const std::string& v) { return setDatabase(DatabaseName::Esl, v); }
    int setMultiZoneDatabase(const std::string& v) { return setDatabase(DatabaseName::MultiZone, v); }
    int setQueueDatabase(const std::string& v) { return setDatabase(DatabaseName::QueueCounting, v); }
    int setEventRawDatabase(const std::string& v) { return setDatabase(DatabaseName::EventRaw, v); }
    int setVideoScheduleDatabase(const std::string& v) { return setDatabase(DatabaseName::VideoSchedule, v); }
    int setLogDatabase(const std::string& v) { return setDatabase(DatabaseName::Log, v); }
    int setHumanDetectLogDatabase(const std::string& v) { return setDatabase(DatabaseName::HumanDetectLog, v); }
    int setBrightnessDetectLogDatabase(const std::string& v) { return setDatabase(DatabaseName::BrightnessDetectLog, v); }
    int setOccupancyCountDatabase(const std::string& v) { return setDatabase(DatabaseName::OccupancyCount, v); }
    int setPathLogFolder(const std::string& v) { return setDatabase(DatabaseName::PathLogFolder, v); }

    // Own copies adopt (or push back) the shared names, in registry order.
    void syncAllDatabase();
    // Shared names changed since the own copies were set go back to the own copies.
    void refreshDatabaseName();

    const std::string& ownCopy(DatabaseName which) const { return own[static_cast<std::size_t>(which)]; }

    // Empties every shared name (tests start each case from program start).
    static void resetSharedNamesForTesting();

protected:
    std::string name;

private:
    std::array<std::string, databaseNameCount> own;
};

}
