#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "tracking/People3d.h"
#include "tracking/TrackerEnvironmentInterface.h"
#include "tracking/TrackingInterface.h"
#include "tracking/mht/CORNERLIST.h"
#include "tracking/mht/FrameReports.h"

class MultiClassEventCounterInterface;

namespace mht {

class CONSTVEL_MDL;
class CORNER_TRACK;
class CORNER_TRACK_MHT;

// The multiple-hypothesis tracker behind the tracking front end. Each frame
// it queues the frame's corners in its engine, runs one scan, and turns the
// tracks the engine has committed into three-dimensional people whose path
// is the track's sequence of detections (one point per committed step, a
// missed scan repeating the previous pixel). Every person gets one counting
// event per counter of kind 1, 2 (no confirmation delay) or 3 (1 s), driven
// through the counters' per-point form. A track that stops growing ends its
// person's events; the person goes at the start of the next frame.
//
// Decisions reach the people some scans late (the engine commits a step once
// the N-scan window has passed it). Only the analysis worker calls it.
class MHTTracker {
public:
    using Counters = std::vector<std::shared_ptr<MultiClassEventCounterInterface>>;

    struct Settings {
        double positionVarianceX = 0.65;
        double positionVarianceY = 0.65;
        double unusedThird = 0.01;
        double unusedFourth = 100.0;
        double processVariance = 0.5;
        double initialVelocityVariance = 200.0;
        double probDetect = 0.855;
        double probEnd = 20.0;
        double newTrackDensity = 0.004;
        double falseAlarmDensity = 2e-05;
        int maxGHypos = 300;
        int maxDepth = 9;
        double minHypothesisRatio = 0.001;
        double correlationThreshold = 0.9;
        double gate = 0.09;
        // Floor distance (m) a person must cover before the track-period filter lets it count.
        double minDistance = 0.5;
    };

    // Settings from the environment's current values, read once. A value that
    // would leave nothing tracked is replaced by its default.
    static Settings readSettings(const tckPpl::TrackerSettings& settings);
    // One line for each value readSettings replaces, with what it tracks with.
    static std::vector<std::string> unusableSettings(const tckPpl::TrackerSettings& settings);
    // Where the (switched off) test database would live in the data folder.
    static std::string testDatabasePath(const std::string& dataFolder) { return dataFolder + "/MHTTestOutput.db"; }

    MHTTracker(std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment, Counters counters);
    MHTTracker(std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment, Counters counters,
               const Settings& settings);
    ~MHTTracker();
    MHTTracker(const MHTTracker&) = delete;
    MHTTracker& operator=(const MHTTracker&) = delete;

    void process(const CORNERLIST& frame);

    TrackingInterface::PeopleList& getPeople() { return peopleList; }
    const Settings& getSettings() const { return settings; }
    CORNER_TRACK_MHT& getEngine() { return *engine; }
    const std::vector<FrameReports>& getHistory() const { return history; }
    int getFrameCounter() const { return frameCounter; }
    int getPublishedTime() const { return publishedTime; }
    // The missing point: pixel (-1, -1), NaN position and height.
    static tckCmn::humanPoint missingPoint();

private:
    struct Tracked {
        int trackId;
        std::shared_ptr<tckPpl::People3d> person;
        // Track steps turned into path points so far.
        int converted;
    };

    void saveReports(const CORNERLIST& frame);
    void deleteOldMeasurements();
    tckCmn::humanPoint getHumanPointFromCorner(int frameNumber, double x, double y) const;
    bool createPeople(std::list<CORNER_TRACK>& tracks);
    void appendPoint(tckPpl::People3d& person, const tckCmn::humanPoint& point);
    void processCountingEvent(tckPpl::People3d& person);
    void processEventTrigger();
    bool exportAndDeleteOldTracks(std::list<CORNER_TRACK>& tracks);
    bool deleteDeletablePeople();
    void updatePeopleList();
    void addCountingEvents(tckPpl::People3d& person);
    // Scan times before this are too old to grow a track.
    int ageLimit() const { return publishedTime - settings.maxDepth - 2; }

    int nextPersonId = 1;
    Settings settings;
    std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment;
    // The model outlives the engine that borrows it.
    std::unique_ptr<CONSTVEL_MDL> model;
    std::unique_ptr<CORNER_TRACK_MHT> engine;
    std::vector<Tracked> people;
    TrackingInterface::PeopleList peopleList;
    Counters counters;
    std::vector<FrameReports> history;
    int frameCounter = 1;
    int publishedTime = 0;
};

}
