/*
 * Brings up a complete parameter handler on a temporary root for tests and tears it down again.
 * Both the constructor and the destructor call resetProcessState(), which clears the static table
 * names, loaded flags, zone and tag lists, log levels and schedule snapshots. That keeps one
 * test's process-wide state out of the next.
 */
#include "tests/support/HandlerRoot.h"

#include <filesystem>

#include "params/ParamTable.h"
#include "params/ZoneTable.h"
#include "params/ESLTable.h"
#include "storage/BasicTable.h"
#include "storage/DataCollectionEventTable.h"
#include "storage/DatabaseLogger.h"
#include "storage/DeviceTable.h"
#include "storage/MappingScheduleTable.h"
#include "storage/OperateHourTable.h"
#include "storage/RecordScheduleTable.h"
#include "util/HostKind.h"

namespace testsupport {

void HandlerRoot::resetProcessState()
{
    sqlDatabase::BasicTable::resetSharedNamesForTesting();
    sqlDatabase::ParamTable::resetLoadedForTesting();
    DataCollectionEventTable::resetForTesting();
    sqlDatabase::DeviceTable::resetForTesting();
    sqlDatabase::ZoneTable::clearZoneParamList();
    sqlDatabase::ESLTable::clearStaticTags();
    // Every logger key keeps its entry, and only its level goes back to the default.
    for (auto& entry : DatabaseLogger::logLevels)
        entry.second = DatabaseLogger::defaultLevel;
    // Each schedule table runs beginRead() and then publish() with nothing read in between.
    sqlDatabase::RecordScheduleTable::beginRead();
    sqlDatabase::RecordScheduleTable::publish();
    sqlDatabase::MappingScheduleTable::beginRead();
    sqlDatabase::MappingScheduleTable::publish();
    sqlDatabase::OperateHourTable::beginRead();
    sqlDatabase::OperateHourTable::publish();
}

HandlerRoot::HandlerRoot()
{
    hostKind::setDevelopmentHost(false);
    resetProcessState();
    // These absolute device folders are created beneath the temporary root through root.file()
    // before the handler initialises.
    for (const char* folder : {"/home/pi/Kestrine/pathLog", "/home/pi/projects/Ombrevale", "/mnt/mmcblk0p4"})
        std::filesystem::create_directories(root.file(folder));
    paramHandler = std::make_unique<ParamHandler>();
    paramHandler->init("", "", "", "", "", "", "", "", "", "", "", "", "", "");
}

HandlerRoot::~HandlerRoot()
{
    // The handler is destroyed before the reset, so its own teardown runs against the state it set
    // up.
    paramHandler.reset();
    resetProcessState();
    hostKind::setDevelopmentHost(std::nullopt);
}

std::string HandlerRoot::mainDatabase() const
{
    return sqlDatabase::BasicTable::getDatabase();
}

}
