/*
 * Implements the trackers' environment over the program's live parameters, tables and loggers,
 * mostly by forwarding each call to one member of Sources. settings merges the parameter groups
 * with the scaled values on every call. The history writer puts rows into one of three
 * person-history targets, one batch per call. The staff-call board is built on first request and
 * then cached.
 */
#include "tracking/ParamTrackerEnvironment.h"

#include "params/BasicParam.h"
#include "params/ESLTable.h"
#include "params/EnvironmentParam.h"
#include "params/GreenNoiseParam.h"
#include "params/ScaledSetting.h"
#include "params/TrackingParam.h"
#include "storage/BasicTable.h"
#include "storage/CountingTable.h"
#include "storage/DatabaseLogger.h"
#include "storage/PathLogRecord.h"
#include "storage/PathLogTable.h"
#include "storage/PersonTable.h"
#include "storage/SqlDatabase.h"
#include "tracking/StaffExclusionButton.h"
#include "tracking/TrackerSettingsFromParams.h"

tckPpl::TrackerSettings ParamTrackerEnvironment::settings() const
{
    // Built anew on every call, so parameter edits show on the next read.
    tckPpl::TrackerSettings settings =
        tckPpl::readTrackerSettings(sources.environment, sources.tracking, sources.greenNoise);
    // Assigned after the parameter read, so these fields always carry the scaled values.
    settings.maxMissingFrameValidZone = sources.scaled.getMaxMissingFrameValidZone();
    settings.floorSpace = sources.scaled.getFloorSpace();
    settings.areaCountingZone = sources.scaled.getAreaCountingZone();
    settings.scale = sources.scaled.getScale();
    const auto& zones = sources.scaled.getMultiTrackerZoneParams();
    settings.zoneCount = zones.size();
    // 0 when there are no zones or the first zone is null. For example, three zones whose first
    // queue-head zone has 4 points give zoneCount 3 and 4 here.
    settings.firstQueueHeadZonePoints = zones.empty() || !zones.front() ? 0 : zones.front()->getQueueHeadZone().size();
    return settings;
}

std::string ParamTrackerEnvironment::eventDatabase() const
{
    return sqlDatabase::BasicTable::shared(sqlDatabase::DatabaseName::EventRaw);
}

int ParamTrackerEnvironment::getPathId()
{
    return sqlDatabase::PathLogTable::getPathId();
}

void ParamTrackerEnvironment::logPath(const tckPpl::FinishedPath& path)
{
    PathLogRecord record;
    record.timestamp = path.timestamp;
    // The frame count is the number of points, not a span of frames.
    record.totalFrameCount = static_cast<unsigned int>(path.points.size());
    record.id = path.id;
    record.combineObjectTypeID = path.combineObjectTypeID;
    record.points.reserve(path.points.size());
    // Copied field by field in the same order: frame, pixel x and y, floor x and y, height.
    for (const auto& p : path.points)
        record.points.push_back({p.frame, p.x, p.y, p.x3d, p.y3d, p.height});
    sources.pathLog.logPath(record);
}

void ParamTrackerEnvironment::logTrackingInfo(const std::string& message)
{
    // Info and error messages go to the same "Tracking" channel at different levels.
    sources.logger.getTrackingLog().info(message);
}

void ParamTrackerEnvironment::logTrackingError(const std::string& message)
{
    sources.logger.getTrackingLog().error(message);
}

void ParamTrackerEnvironment::logStaffButtonInfo(const std::string& message)
{
    sources.logger.getStaffExclusionButtonLog().info(message);
}

void ParamTrackerEnvironment::startStaffButtonSources()
{
    tckPpl::StaffExclusionButton::startSources();
}

void ParamTrackerEnvironment::blinkRedLed()
{
    if (const auto board = staffCallBoard())
        board->blinkRedLed();
}

void ParamTrackerEnvironment::showRedLed(int seconds)
{
    if (const auto board = staffCallBoard())
        board->showRedLed(seconds);
}

void ParamTrackerEnvironment::writeEventRaw(int regionId, int metricId, int peopleTypeId, int combineObjectTypeId,
                                            int peopleId, int start, int end)
{
    sources.counting.writeEventRaw(regionId, metricId, peopleTypeId, combineObjectTypeId, peopleId, start, end);
}

bool ParamTrackerEnvironment::enableAreaCountingWithHeatDwell() const
{
    return sources.environment.getEnableAreaCountingWithHeatDwell();
}

float ParamTrackerEnvironment::frameCounted() const
{
    return sources.environment.getFrameCounted();
}

int ParamTrackerEnvironment::getLatestHistoryId()
{
    if (sources.personTable == nullptr)
        return 0;
    // The result is the static PersonTable::id as read after getLatestId; without a person table
    // it is 0.
    sources.personTable->getLatestId();
    return sqlDatabase::PersonTable::id;
}

bool ParamTrackerEnvironment::isRecordingHistoryOn() const
{
    // False without a person table, so callers need no null check.
    return sources.personTable != nullptr && sources.personTable->isRecordingHistoryOn();
}

bool ParamTrackerEnvironment::isMappingHistoryOn() const
{
    return sources.personTable != nullptr && sources.personTable->isMappingHistoryOn();
}

void ParamTrackerEnvironment::writePersonHistory(const tckPpl::PersonHistory& history)
{
    sqlDatabase::PersonTable* table = sources.personTable;
    // An empty history opens no batch at all.
    if (table == nullptr || history.rows.empty())
        return;
    using Target = tckPpl::PersonHistory::Target;
    // Each target gets one begin, one add per row in order and one commit, so a history lands in a
    // single batch.
    switch (history.target) {
    case Target::main:
        table->beginHistory();
        for (const auto& r : history.rows)
            table->addHistory(history.id, r.frame, r.height, r.x, r.y, r.totalFrameCount, r.x3d, r.y3d, r.z3d,
                              r.timeframe);
        table->commitHistory();
        break;
    case Target::recording:
        table->beginRecordingHistory();
        for (const auto& r : history.rows)
            table->addRecordingHistory(history.id, r.frame, r.height, r.x, r.y, r.totalFrameCount, r.x3d, r.y3d,
                                       r.z3d, r.timeframe);
        table->commitRecordingHistory();
        break;
    case Target::mapping:
        table->beginMappingHistory();
        for (const auto& r : history.rows)
            table->addMappingHistory(history.id, r.frame, r.height, r.x, r.y, r.totalFrameCount, r.x3d, r.y3d,
                                     r.z3d, r.timeframe);
        table->commitMappingHistory();
        break;
    }
}

void ParamTrackerEnvironment::switchPersonRecordingOff()
{
    // Writes false to the "PersonRecording" parameter, not to the person table.
    sqlDatabase::ParamTableElement::BasicParam::set<bool>(false, "PersonRecording");
}

std::vector<tckPpl::TagZone> ParamTrackerEnvironment::tagZones() const
{
    std::vector<tckPpl::TagZone> zones;
    // One zone per static tag, in the list's order, carrying its name and region.
    for (const auto& tag : sqlDatabase::ESLTable::getStaticTags())
        zones.push_back({tag.name, tag.region});
    return zones;
}

void ParamTrackerEnvironment::writeHeat(unsigned passedByZone, unsigned engagedZone, float zoneDwell,
                                        unsigned passedByArea, unsigned engagedArea, float areaDwell)
{
    sources.counting.writeHeat(passedByZone, engagedZone, zoneDwell, passedByArea, engagedArea, areaDwell);
}

void ParamTrackerEnvironment::writeHeatZoneHourly(const cv::Mat& heatMap, std::time_t hourStart)
{
    // An hour is stored once: rows an earlier run left for it are replaced.
    const std::string database = sqlDatabase::BasicTable::shared(sqlDatabase::DatabaseName::HeatCounting);
    // The hour start goes into the SQL text as a whole number of seconds.
    sqlDatabase::exec(database, "DELETE FROM HeatZoneHourly WHERE timestamp = " +
                                    std::to_string(static_cast<long long>(hourStart)) + ";");
    // The table writer takes the hour start as an int.
    sources.counting.writeHeatZoneHourly(heatMap, static_cast<int>(hourStart));
}

void ParamTrackerEnvironment::writeServeTime(float zoneDwell, float areaDwell, float waiting, float serving)
{
    sources.counting.writeServeTime(zoneDwell, areaDwell, waiting, serving);
}

void ParamTrackerEnvironment::writeMultipleHeat(const std::string& text, float trackedTime)
{
    sources.counting.writeMultipleHeat(text, trackedTime);
}

std::shared_ptr<tckPpl::StaffCallBoardInterface> ParamTrackerEnvironment::staffCallBoard() const
{
    // A null result from the factory is not cached, so the next call tries again. Once a board
    // exists, every caller shares it.
    if (!callBoard && sources.makeStaffCallBoard)
        callBoard = sources.makeStaffCallBoard();
    return callBoard;
}
