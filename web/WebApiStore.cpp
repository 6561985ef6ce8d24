/*
 * Answers the web API's store queries by forwarding to static accessors of the database tables and
 * to the borrowed logger and camera and facility groups; it holds no state of its own, so each
 * call reads the current value.
 */
#include "web/WebApiStore.h"

#include "params/CameraParam.h"
#include "params/FacilityParam.h"
#include "storage/BasicTable.h"
#include "storage/CountingTable.h"
#include "storage/DatabaseLogger.h"
#include "storage/DeviceTable.h"

namespace {

// The device table holds "NA" for an empty column once read; before its first
// read it holds nothing, which is reported the same way.
std::string orNA(std::string value)
{
    // An empty company code or camera name is returned as "NA"; any other value is returned
    // unchanged.
    return value.empty() ? std::string("NA") : value;
}

}

WebApiStore::WebApiStore(DatabaseLogger& logger, const sqlDatabase::ParamTableElement::CameraParam& camera,
                         const sqlDatabase::ParamTableElement::FacilityParam& facility)
    : logger(logger), camera(camera), facility(facility)
{
}

std::string WebApiStore::getDatabase() const
{
    return sqlDatabase::BasicTable::getDatabase();
}

std::string WebApiStore::getCountingDatabase() const
{
    return sqlDatabase::BasicTable::getCountingDatabase();
}

std::string WebApiStore::getCompanyCode() const
{
    return orNA(sqlDatabase::DeviceTable::getCompanyCode());
}

std::string WebApiStore::getCameraName() const
{
    return orNA(sqlDatabase::DeviceTable::getCameraName());
}

int WebApiStore::getFps() const
{
    return camera.getFps();
}

bool WebApiStore::getLiveViewOff() const
{
    return facility.getLiveViewOff();
}

std::pair<int, int> WebApiStore::takeCounts()
{
    // The read-and-zero step happens inside the counting table; this only passes its pair on.
    return sqlDatabase::CountingTable::takeCounts();
}

void WebApiStore::resetCounts()
{
    // Only raises the counting table's reset flag; the zeroing itself is left to that table.
    sqlDatabase::CountingTable::setReset(true);
}

LogChannel& WebApiStore::getHttpHandlerLog()
{
    return logger.getHttpHandlerLog();
}
