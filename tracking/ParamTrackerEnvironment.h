#pragma once

#include <functional>
#include <memory>

#include "tracking/TrackerEnvironmentInterface.h"

class DatabaseLogger;

namespace sqlDatabase {
class CountingTable;
class PathLogTable;
class PersonTable;
class ScaledSetting;
namespace ParamTableElement {
class EnvironmentParam;
class TrackingParam;
class GreenNoiseParam;
}
}

// The trackers' environment in the running program: the live parameter
// groups and scaled settings (read at each use, without a copy kept), the
// event writer of the counting table, the hourly path log and the
// "Tracking" and "StaffExclusionButton" log channels. Every source must
// outlive the trackers built on it.
class ParamTrackerEnvironment : public tckPpl::TrackerEnvironmentInterface {
public:
    struct Sources {
        const sqlDatabase::ParamTableElement::EnvironmentParam& environment;
        const sqlDatabase::ParamTableElement::TrackingParam& tracking;
        const sqlDatabase::ParamTableElement::GreenNoiseParam& greenNoise;
        const sqlDatabase::ScaledSetting& scaled;
        sqlDatabase::CountingTable& counting;
        sqlDatabase::PathLogTable& pathLog;
        DatabaseLogger& logger;
        // The person history of the two-dimensional tracker; none when null.
        sqlDatabase::PersonTable* personTable = nullptr;
        // Makes the IO board of the VIP trackers' staff calls and of the
        // staff button's LED feedback when one is first asked for; none
        // when empty.
        std::function<std::shared_ptr<tckPpl::StaffCallBoardInterface>()> makeStaffCallBoard = nullptr;
    };

    explicit ParamTrackerEnvironment(Sources sources) : sources(sources) {}

    tckPpl::TrackerSettings settings() const override;
    std::string eventDatabase() const override;
    int getPathId() override;
    void logPath(const tckPpl::FinishedPath& path) override;
    void logTrackingInfo(const std::string& message) override;
    void logTrackingError(const std::string& message) override;
    void logStaffButtonInfo(const std::string& message) override;
    // The program's sources, as set on StaffExclusionButton.
    void startStaffButtonSources() override;
    // The button's feedback on the red LED of the staff-call board; nothing
    // without one.
    void blinkRedLed() override;
    void showRedLed(int seconds) override;

    void writeEventRaw(int regionId, int metricId, int peopleTypeId, int combineObjectTypeId, int peopleId, int start,
                       int end) override;
    bool enableAreaCountingWithHeatDwell() const override;
    float frameCounted() const override;

    int getLatestHistoryId() override;
    bool isRecordingHistoryOn() const override;
    bool isMappingHistoryOn() const override;
    void writePersonHistory(const tckPpl::PersonHistory& history) override;
    void switchPersonRecordingOff() override;

    // The tags of the process-wide tag list, as read at the last refresh.
    std::vector<tckPpl::TagZone> tagZones() const override;
    void writeHeat(unsigned passedByZone, unsigned engagedZone, float zoneDwell, unsigned passedByArea,
                   unsigned engagedArea, float areaDwell) override;
    void writeHeatZoneHourly(const cv::Mat& heatMap, std::time_t hourStart) override;
    void writeServeTime(float zoneDwell, float areaDwell, float waiting, float serving) override;
    void writeMultipleHeat(const std::string& text, float trackedTime) override;
    std::shared_ptr<tckPpl::StaffCallBoardInterface> staffCallBoard() const override;

private:
    Sources sources;
    mutable std::shared_ptr<tckPpl::StaffCallBoardInterface> callBoard;
};
