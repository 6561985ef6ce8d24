#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <string>

#include "tracking/DelayedCallsInterface.h"
#include "tracking/EventTriggerServicesInterface.h"
#include "tracking/MultiClassEventCounterInterface.h"
#include "tracking/TrackerEnvironmentInterface.h"

namespace testsupport {

// A hand-driven clock for the event triggers: wall time starts at `epoch`,
// and delayed calls fire only inside advance(), on the calling thread, in
// deadline order.
class ManualClock {
public:
    static constexpr std::time_t epoch = 1700000000;

    std::time_t now() const { return epoch + static_cast<std::time_t>(elapsedMs / 1000); }
    std::int64_t elapsed() const { return elapsedMs; }
    // Moves time forward, firing every call that falls due on the way.
    void advance(std::int64_t milliseconds);
    std::unique_ptr<DelayedCallsInterface> makeDelayedCalls();
    std::size_t pendingCalls() const;

private:
    class Calls;
    friend class Calls;

    std::int64_t elapsedMs = 0;
    std::set<Calls*> facilities;
};

struct EventRow {
    int regionId, metricId, peopleTypeId, combineObjectTypeId, peopleId, start, end;
    bool operator==(const EventRow&) const = default;
};

// Records every event row; settings are plain fields. With a clock its
// triggers use hand-driven delayed calls, otherwise real Timer threads.
class RecordingEventServices : public EventTriggerServicesInterface {
public:
    explicit RecordingEventServices(ManualClock* clock = nullptr) : clock(clock) {}

    void writeEventRaw(int regionId, int metricId, int peopleTypeId, int combineObjectTypeId, int peopleId, int start,
                       int end) override;
    bool enableAreaCountingWithHeatDwell() const override { return heatDwell; }
    float frameCounted() const override { return frameCountedSeconds; }
    std::time_t now() const override;
    std::unique_ptr<DelayedCallsInterface> makeDelayedCalls() const override;

    std::vector<EventRow> rows;
    bool heatDwell = false;
    float frameCountedSeconds = 5.0F;

private:
    ManualClock* clock;
};

// A tracker environment without a parameter handler: plain settings, a real
// event database file (for the start-up PeopleID query), and records of every
// event row, path, log line and LED action. Clocks are hand-driven.
class FakeTrackerEnvironment : public tckPpl::TrackerEnvironmentInterface {
public:
    explicit FakeTrackerEnvironment(std::string eventDatabasePath = "") : eventDatabasePath(std::move(eventDatabasePath)) {}

    tckPpl::TrackerSettings settings() const override { return current; }
    std::string eventDatabase() const override { return eventDatabasePath; }
    int getPathId() override { return nextPathId++; }
    void logPath(const tckPpl::FinishedPath& path) override { paths.push_back(path); }
    void logTrackingInfo(const std::string& message) override { trackingInfo.push_back(message); }
    void logTrackingError(const std::string& message) override { trackingErrors.push_back(message); }
    void logStaffButtonInfo(const std::string& message) override { staffButtonInfo.push_back(message); }
    void startStaffButtonSources() override { ++buttonSourcesStarted; }
    void blinkRedLed() override { ++blinks; }
    void showRedLed(int seconds) override { redSeconds.push_back(seconds); }
    std::chrono::steady_clock::time_point steadyNow() const override;

    void writeEventRaw(int regionId, int metricId, int peopleTypeId, int combineObjectTypeId, int peopleId, int start,
                       int end) override;
    bool enableAreaCountingWithHeatDwell() const override { return false; }
    float frameCounted() const override { return 10.0F; }
    std::time_t now() const override { return clock.now(); }
    std::unique_ptr<DelayedCallsInterface> makeDelayedCalls() const override { return clock.makeDelayedCalls(); }

    mutable ManualClock clock;
    tckPpl::TrackerSettings current;
    std::string eventDatabasePath;
    int nextPathId = 1;
    std::vector<EventRow> rows;
    std::vector<tckPpl::FinishedPath> paths;
    std::vector<std::string> trackingInfo;
    std::vector<std::string> trackingErrors;
    std::vector<std::string> staffButtonInfo;
    // Runs inside every event write (to observe what else holds at that moment).
    std::function<void()> onWrite;
    int buttonSourcesStarted = 0;
    int blinks = 0;
    std::vector<int> redSeconds;

    // The person history of the two-dimensional tracker.
    int getLatestHistoryId() override { return latestHistoryId; }
    bool isRecordingHistoryOn() const override { return recordingHistory; }
    bool isMappingHistoryOn() const override { return mappingHistory; }
    void writePersonHistory(const tckPpl::PersonHistory& history) override { histories.push_back(history); }
    void switchPersonRecordingOff() override { ++personRecordingSwitchedOff; }
    int latestHistoryId = 0;
    bool recordingHistory = false;
    bool mappingHistory = false;
    std::vector<tckPpl::PersonHistory> histories;
    int personRecordingSwitchedOff = 0;
};

// A region counter that writes every call it receives into a shared log
// (the step form does not know the person: its calls carry person id -1).
// With `drive` set, its per-person form starts the event on the first call
// for a person, as a real counter would on a crossing.
class RecordingCounter : public MultiClassEventCounterInterface {
public:
    struct Call {
        int metricId;
        int personId;
        bool perPerson;
        bool operator==(const Call&) const = default;
    };

    RecordingCounter(int metricId, std::vector<Call>& log, bool drive = false)
        : MultiClassEventCounterInterface(metricId == 4 || metricId == 5 ? 5 : metricId, metricId, "3"),
          log(log), drive(drive)
    {
    }

    int process(const cv::Point& current, const cv::Point& previous, EventTriggerClassInterface* trigger) override;
    int process(tckCmn::People* person, tckCmn::People::CountingEvent* event) override;

    std::vector<Call>& log;
    bool drive;
    // (current, previous) pixel of every step-form call
    std::vector<std::pair<cv::Point, cv::Point>> steps;
};

}
