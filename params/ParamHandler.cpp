/*
 * Wires the tables together when built, then at init chooses every database location and creates
 * the program's own tables. refresh reads every table and prunes the logs before a full parameter
 * refresh; refreshParam re-reads only zones, tags, log toggles and parameters for a light one.
 * Both take refreshLock and refresh the database names before reading.
 */
#include "params/ParamHandler.h"

#include <vector>

#include "storage/SqlDatabase.h"
#include "util/DevicePath.h"
#include "util/HostKind.h"

using sqlDatabase::DatabaseName;

ParamHandler::ParamHandler()
    : paramTable(&databaseLogger),
      personTable([&facility = paramTable.getFacility()] { return facility.getPathMaxFrame(); }, poster()),
      countingTable(poster()),
      pathLogTable(databaseLogger)
{
    // The body runs after every member exists, so the log channels and sinks can be handed over
    // here.
    countingTable.setLogChannel(databaseLogger.getCountingLog());
    rabbitMq.setWarningSink(databaseLogger.getRabbitMQLog().warningSink());
    zoneTable.setReport([this](const std::string& message) { databaseLogger.getParamLog().warning(message); });
}

int ParamHandler::init(std::string main, std::string counting, std::string heat, std::string tag,
                       std::string multiZone, std::string queue, std::string eventRaw, std::string videoSchedule,
                       std::string log, std::string humanDetectLog, std::string brightnessDetectLog,
                       std::string occupancy, std::string pathLogFolder, std::string root)
{
    const bool developmentHost = hostKind::isDevelopmentHost();
    const std::pair<DatabaseName, std::string*> chosen[] = {
        {DatabaseName::Main, &main},
        {DatabaseName::Counting, &counting},
        {DatabaseName::HeatCounting, &heat},
        {DatabaseName::Esl, &tag},
        {DatabaseName::MultiZone, &multiZone},
        {DatabaseName::QueueCounting, &queue},
        {DatabaseName::EventRaw, &eventRaw},
        {DatabaseName::VideoSchedule, &videoSchedule},
        {DatabaseName::Log, &log},
        {DatabaseName::HumanDetectLog, &humanDetectLog},
        {DatabaseName::BrightnessDetectLog, &brightnessDetectLog},
        {DatabaseName::OccupancyCount, &occupancy},
        {DatabaseName::PathLogFolder, &pathLogFolder},
    };
    for (const auto& [which, value] : chosen)
        setDatabase(which, value->empty() ? defaultLocation(which, developmentHost) : *value);
    // An explicit root is kept as given; only the default goes through devicePath.
    storageRoot = root.empty() ? devicePath(defaultStorageRoot) : root;

    zoneTable.syncAllDatabase();
    eslTable.syncAllDatabase();
    countingTable.syncAllDatabase();
    databaseLogger.syncAllDatabase();
    humanDetectLogTable.syncAllDatabase();
    brightnessDetectLogTable.syncAllDatabase();
    occupancyCountTable.syncAllDatabase();
    pathLogTable.syncAllDatabase();

    createDbTables();
    dataCollectionEventTable.syncFlags();
    databaseLogger.syncToggles();
    pathLogTable.start();
    refresh();
    // The result is 0 whatever the steps above did; none of their outcomes is checked here.
    return 0;
}

void ParamHandler::createDbTables()
{
    zoneTable.create();
    sqlDatabase::CountingTable::createEventRawTable();
    sqlDatabase::exec(getDatabase(), mappingScheduleTable.createStatement());
    sqlDatabase::exec(getDatabase(), dataCollectionEventTable.createStatement());
    databaseLogger.create();
    humanDetectLogTable.create();
    brightnessDetectLogTable.create();
    occupancyCountTable.create();
    personTable.create();
}

void ParamHandler::readMainDatabaseTables()
{
    // Each query is paired with the callback that collects its rows; opening hours are sorted by
    // dayofweek so that they arrive in weekday order.
    std::vector<sqlDatabase::sqlActionSet> actions = {
        {"SELECT * FROM " + deviceTable.getName(), sqlDatabase::DeviceTable::callback},
        {"SELECT start, end FROM " + recordScheduleTable.getName(), sqlDatabase::RecordScheduleTable::callback},
        {"SELECT * FROM " + operateHourTable.getName() + " order by dayofweek",
         sqlDatabase::OperateHourTable::callback},
        {"SELECT * FROM " + mappingScheduleTable.getName(), sqlDatabase::MappingScheduleTable::callback},
        {"SELECT * FROM " + dataCollectionEventTable.getName(), DataCollectionEventTable::callback},
        {"SELECT * FROM " + databaseLogger.getName(), DatabaseLogger::toggleCallback},
    };
    // The three schedule readers are opened before the batch and published after it, so the rows
    // gathered in between are what gets published.
    sqlDatabase::RecordScheduleTable::beginRead();
    sqlDatabase::MappingScheduleTable::beginRead();
    sqlDatabase::OperateHourTable::beginRead();
    sqlDatabase::execList(getDatabase(), actions);
    // A table that could not be read publishes an empty list.
    sqlDatabase::RecordScheduleTable::publish();
    sqlDatabase::MappingScheduleTable::publish();
    sqlDatabase::OperateHourTable::publish();
}

void ParamHandler::refresh()
{
    std::lock_guard<std::mutex> guard(refreshLock);
    refreshDatabaseName();

    zoneTable.readTable();
    readMainDatabaseTables();
    eslTable.readTable();

    databaseLogger.prune();
    humanDetectLogTable.prune();
    brightnessDetectLogTable.prune();
    occupancyCountTable.prune();

    // The zone pointers are rebuilt before the parameter refresh because it takes their list as
    // input.
    zoneTable.copyStaticToNotStaticMember();
    zoneTable.initZoneSharedPtr();
    eslTable.copyStaticToNotStaticMember();
    paramTable.refresh(sqlDatabase::ParamTable::RefreshKind::Full, zoneTable.getZoneSharedPtrList());
}

void ParamHandler::refreshParam()
{
    std::lock_guard<std::mutex> guard(refreshLock);
    refreshDatabaseName();

    zoneTable.readTable();
    eslTable.readTable();
    databaseLogger.readToggles();
    // initZoneSharedPtr is not called here, so the list passed on holds the pointers made by the
    // last full refresh, even though readTable has just re-read the zones.
    paramTable.refresh(sqlDatabase::ParamTable::RefreshKind::Light, zoneTable.getZoneSharedPtrList());
}
