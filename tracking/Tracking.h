#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tracking/ModeTrackerInterface.h"
#include "tracking/TrackerEnvironmentInterface.h"
#include "tracking/TrackerFamily.h"
#include "tracking/TrackingInterface.h"

class MultiClassEventCounterInterface;

namespace ThreeDCalculation {
class Camera;
}

// The tracking front end a counter holds. It picks the tracker from the
// settings (`MultipleLineCounting`, `LegacyTracking`, `queueCounting`),
// builds it, refreshes it when the settings change, feeds it every frame and
// hands the current people back. Only the analysis worker calls it.
//
// Tracking modes: 1 two-dimensional, 3 multiple-hypothesis, 4 line,
// 5 area counting, 6 stay, 7 queue, 8 multiple-line (also queueCounting 4,
// which has no tracker); 0 none before the first init.
// In the heat-map detection mode (`DetectionMode` 3) a heat tracker is picked
// by `queueCounting`, whatever `LegacyTracking` says: 9 heat, 10
// multiple-heat, 11 VIP, 12 multiple-heat with VIP calls (4 and above: no
// tracker).
// A `LegacyTracking` value other than 0, 1 and 3 tracks as 0 does; the kind
// of tracker each setting gives is trackerFamily's answer, which the
// detector and the line counter follow too. Settings
// that leave tracking short of what they ask (such a value, a mode without a
// tracker, multiple-hypothesis values that would track nothing) are answered
// by getSetupProblems for the counter to report.
class Tracking : public TrackingInterface {
public:
    using Counters = std::vector<std::shared_ptr<MultiClassEventCounterInterface>>;

    static constexpr int modeNone = 0;
    static constexpr int modeTwoD = 1;
    static constexpr int modeMht = 3;
    static constexpr int modeLine = 4;
    static constexpr int modeAreaCounting = 5;
    static constexpr int modeStay = 6;
    static constexpr int modeQueue = 7;
    static constexpr int modeMultipleLine = 8;
    static constexpr int modeHeat = 9;
    static constexpr int modeMultipleHeat = 10;
    static constexpr int modeVip = 11;
    static constexpr int modeMultiHeatWithVip = 12;
    static constexpr int heatDetectionMode = tckPpl::heatMapDetectionMode;

    // The camera geometry pointer is borrowed, as the trackers borrow it: its
    // owner keeps it alive and may set or replace it while tracking runs.
    Tracking(std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment,
             std::shared_ptr<ThreeDCalculation::Camera>& camera, std::string name);
    Tracking(std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment,
             std::shared_ptr<ThreeDCalculation::Camera>& camera, Counters counters, std::string name);
    ~Tracking() override;

    void init() override;
    void process(const float& dt, std::vector<tckCmn::humanPoint>& detections, std::shared_ptr<TrackMats> mats,
                 unsigned short frameNumber) override;
    PeopleList& getTrackPeople() override;
    PeopleList* getSecondTrackPeople() override;
    std::time_t getLastButtonPressTime() override;
    bool modeChanged() override;

    // One line for each current setting that leaves tracking short of what
    // it asks, saying what is tracked instead.
    std::vector<std::string> getSetupProblems() const;

    // Hands region counters rebuilt from edited zone rows to the current
    // tracker and to any tracker built later.
    void replaceCounters(Counters replacement);

    int getTrackingMode() const { return trackingMode; }
    int getRunState() const { return runState; }
    const std::string& getName() const { return name; }
    // The current tracker, or null.
    ModeTrackerInterface* getTracker() { return tracker.get(); }

    // What a tracker of a mode is built from.
    struct BuildContext {
        std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment;
        std::shared_ptr<ThreeDCalculation::Camera>& camera;
        Counters counters;
    };

private:
    void build(int mode);
    void release();

    std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment;
    std::shared_ptr<ThreeDCalculation::Camera>& camera;
    std::unique_ptr<ModeTrackerInterface> tracker;
    int trackingMode = modeNone;
    std::string name;
    int runState = 0;
    Counters counters;
    // Zone rows when the counters were made: a region may have several counters.
    std::size_t builtZoneCount = 0;
    PeopleList noPeople;
};
