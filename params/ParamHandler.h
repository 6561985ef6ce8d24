#pragma once

#include <mutex>
#include <string>

#include "net/RabbitMq.h"
#include "params/ESLTable.h"
#include "params/ParamTable.h"
#include "params/ZoneTable.h"
#include "storage/BasicTable.h"
#include "storage/BrightnessDetectLogTable.h"
#include "storage/CountingTable.h"
#include "storage/DataCollectionEventTable.h"
#include "storage/DatabaseLogger.h"
#include "storage/DeviceTable.h"
#include "storage/HumanDetectLogTable.h"
#include "storage/MappingScheduleTable.h"
#include "storage/OccupancyCountTable.h"
#include "storage/OperateHourTable.h"
#include "storage/PathLogTable.h"
#include "storage/PersonTable.h"
#include "storage/RecordScheduleTable.h"
#include "storage/StartupTable.h"

// The owner of every table object and of the live parameter set. main builds
// one and hands it by reference to the components; it chooses the database
// files at init(), creates the tables the program owns and re-reads the
// configuration on request.
//
// The members are built in the order declared below and destroyed in the
// reverse order: the bus poster first (its worker stops before anything it
// posts for goes), then the path log (its threads stop before the logger),
// and so on. The construction touches no database; the poster's queue worker
// and the path log's insert worker start here, the path log's rotation
// thread in init().
//
// Threads: refresh() and refreshParam() run on the caller's thread (main at
// init, the web API, the analysis worker). They are serialised by the
// handler's own lock, so two refreshes never interleave their reads of the
// process-wide lists; readers of the parameter values use the parameter
// table's own lock (params/ParamTable.h). Never call a refresh while holding
// the parameter table's lock.
class ParamHandler : public sqlDatabase::BasicTable {
public:
    // The storage root used when init() is given none (a device path).
    static constexpr const char* defaultStorageRoot = "/mnt/mmcblk0p4";

    ParamHandler();
    ~ParamHandler() override = default;
    ParamHandler(const ParamHandler&) = delete;
    ParamHandler& operator=(const ParamHandler&) = delete;

    // Chooses the thirteen database names (an empty argument: the registry's
    // default for this host) and the storage root, creates the program's
    // tables, brings the image-collection switches and the log levels in step
    // with their tables, starts the hourly path log and runs a full refresh.
    // Returns 0.
    int init(std::string main, std::string counting, std::string heat, std::string tag, std::string multiZone,
             std::string queue, std::string eventRaw, std::string videoSchedule, std::string log,
             std::string humanDetectLog, std::string brightnessDetectLog, std::string occupancy,
             std::string pathLogFolder, std::string storageRoot);

    // The tables the program creates itself (the zone table, EventRaw,
    // mappingschedule, datacollectionevent, logToggles and the log table, the
    // two detection logs, the occupancy counts and the person history).
    void createDbTables();

    // Re-reads everything: zones, parameters, device, schedules, opening
    // hours, switches, log levels and tags; prunes the log tables; inserts the
    // parameter rows that are missing; recomputes the derived settings and
    // reads the recording state back.
    void refresh();
    // Re-reads zones, parameters, tags and log levels only; the scaled
    // settings are recomputed with the zone records of the last refresh().
    void refreshParam();

    sqlDatabase::ParamTable& getParamTable() { return paramTable; }
    const sqlDatabase::ParamTable& getParamTable() const { return paramTable; }
    sqlDatabase::StartupTable& getStartupTable() { return startupTable; }
    DatabaseLogger& getDatabaseLogger() { return databaseLogger; }
    sqlDatabase::DeviceTable& getDeviceTable() { return deviceTable; }
    sqlDatabase::CountingTable& getCountingTable() { return countingTable; }
    sqlDatabase::RecordScheduleTable& getRecordScheduleTable() { return recordScheduleTable; }
    sqlDatabase::MappingScheduleTable& getMappingScheduleTable() { return mappingScheduleTable; }
    sqlDatabase::OperateHourTable& getOperateHourTable() { return operateHourTable; }
    const sqlDatabase::OperateHourTable& getOperateHourTable() const { return operateHourTable; }
    RabbitMq& getRabbitMq() { return rabbitMq; }
    sqlDatabase::ZoneTable& getZoneTable() { return zoneTable; }
    sqlDatabase::PersonTable& getPersonTable() { return personTable; }
    sqlDatabase::ESLTable& getESLTable() { return eslTable; }
    DataCollectionEventTable& getDataCollectionEventTable() { return dataCollectionEventTable; }
    sqlDatabase::HumanDetectLogTable& getHumanDetectLogTable() { return humanDetectLogTable; }
    sqlDatabase::BrightnessDetectLogTable& getBrightnessDetectLogTable() { return brightnessDetectLogTable; }
    OccupancyCountTable& getOccupancyCountTable() { return occupancyCountTable; }
    sqlDatabase::PathLogTable& getPathLogTable() { return pathLogTable; }
    // The storage root chosen by init() (a resolved device path; "" before).
    const std::string& getStorageRoot() const { return storageRoot; }

private:
    void readMainDatabaseTables();
    // The poster before its construction: the tables built earlier only keep the reference.
    RabbitMq& poster() { return rabbitMq; }

    std::mutex refreshLock;

    sqlDatabase::ZoneTable zoneTable;
    sqlDatabase::ParamTable paramTable;
    sqlDatabase::DeviceTable deviceTable;
    sqlDatabase::RecordScheduleTable recordScheduleTable;
    sqlDatabase::MappingScheduleTable mappingScheduleTable;
    sqlDatabase::OperateHourTable operateHourTable;
    sqlDatabase::PersonTable personTable;
    sqlDatabase::CountingTable countingTable;
    sqlDatabase::StartupTable startupTable;
    sqlDatabase::ESLTable eslTable;
    DataCollectionEventTable dataCollectionEventTable;
    DatabaseLogger databaseLogger;
    sqlDatabase::HumanDetectLogTable humanDetectLogTable;
    sqlDatabase::BrightnessDetectLogTable brightnessDetectLogTable;
    OccupancyCountTable occupancyCountTable;
    sqlDatabase::PathLogTable pathLogTable;
    std::string storageRoot;
    // Last member: destroyed first, so its worker stops before the tables
    // whose jobs it runs.
    RabbitMq rabbitMq;
};
