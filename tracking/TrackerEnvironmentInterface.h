#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/EventTriggerServicesInterface.h"
#include "tracking/FinishedPath.h"
#include "tracking/PersonHistory.h"
#include "tracking/StaffCallBoardInterface.h"
#include "tracking/TagZone.h"
#include "tracking/TrackerSettings.h"

namespace tckPpl {

// Everything a tracker and the tracking front end need of the rest of the
// program: the live settings, the event database, the path log, the two log
// channels ("Tracking" and "StaffExclusionButton"), the staff-button sources
// and their LED feedback, and the clocks. The event-trigger services come
// with it, so the triggers of a tracker share its environment.
class TrackerEnvironmentInterface : public EventTriggerServicesInterface {
public:
    // A fresh copy of the live settings.
    virtual TrackerSettings settings() const = 0;
    // The database holding the EventRaw table.
    virtual std::string eventDatabase() const = 0;

    virtual int getPathId() = 0;
    virtual void logPath(const FinishedPath& path) = 0;

    virtual void logTrackingInfo(const std::string& message) = 0;
    virtual void logTrackingError(const std::string& message) = 0;
    virtual void logStaffButtonInfo(const std::string& message) = 0;

    // Registers the staff-button sources (bus consumer, board interrupt) with
    // StaffExclusionButton::press; called once per process.
    virtual void startStaffButtonSources() {}
    // Button feedback on the board's LED; both return at once.
    virtual void blinkRedLed() {}
    virtual void showRedLed(int seconds) {}

    virtual std::chrono::steady_clock::time_point steadyNow() const { return std::chrono::steady_clock::now(); }

    // The person history of the two-dimensional tracker: the largest id of
    // the main history (0 when empty or absent), whether the recording and
    // mapping histories are on, one finished person's rows, and switching
    // the `PersonRecording` setting off once the main history is full.
    virtual int getLatestHistoryId() { return 0; }
    virtual bool isRecordingHistoryOn() const { return false; }
    virtual bool isMappingHistoryOn() const { return false; }
    virtual void writePersonHistory(const PersonHistory& history) {}
    virtual void switchPersonRecordingOff() {}

    // The heat trackers: the shelf-label tags, the heat-map database's rows
    // (HeatMap with HeatMapDwell, HeatZoneHourly, CustomerServices,
    // HeatMapESL) and the IO board of the staff calls (none: no board).
    virtual std::vector<TagZone> tagZones() const { return {}; }
    virtual void writeHeat(unsigned passedByZone, unsigned engagedZone, float zoneDwell, unsigned passedByArea,
                           unsigned engagedArea, float areaDwell) {}
    // Replaces any rows already stored for the same hour.
    virtual void writeHeatZoneHourly(const cv::Mat& heatMap, std::time_t hourStart) {}
    virtual void writeServeTime(float zoneDwell, float areaDwell, float waiting, float serving) {}
    virtual void writeMultipleHeat(const std::string& text, float trackedTime) {}
    virtual std::shared_ptr<StaffCallBoardInterface> staffCallBoard() const { return nullptr; }
};

}
