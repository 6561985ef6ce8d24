#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/HumanPoint.h"
#include "tracking/People.h"
#include "tracking/TrackerEnvironmentInterface.h"
#include "tracking/TrackerSettings.h"
#include "tracking/TrackingInterface.h"
#include "tracking/VerboseMode.h"

class MultiClassEventCounterInterface;

namespace tckPpl {

class People3d;

// The line tracker, and the base of every three-dimensional tracker. It
// follows the detected head points from frame to frame as People3d records,
// gives every new person one counting event per region counter, and hands
// every move to those counters. `process` is a template method: derived
// trackers override its steps, never their order.
//
// Threads: everything runs on the analysis worker. The staff-tag worker may
// hold a person at the same time; the tracker takes the person's mutex while
// it writes the events of a finished person and while it resets.
class TrackPeople {
public:
    using PeopleList = TrackingInterface::PeopleList;
    using Counters = std::vector<std::shared_ptr<MultiClassEventCounterInterface>>;

    static constexpr int maximumPeople = 200;
    static constexpr double unmatchedCost = 50.0;
    // The matching gates hold for frames up to this period (seconds); a
    // later frame widens them by the distance a brisk walker covers in the
    // extra time, so a frame that comes late does not break its tracks.
    static constexpr float gatePeriod = 0.1F;
    static constexpr float gateWalkingSpeed = 2.0F;  // metres per second

    // The squared matching distance for a person's status in a frame that
    // came `dt` seconds after the previous one.
    float matchingGate(int status, float dt) const;

    TrackPeople(std::shared_ptr<TrackerEnvironmentInterface> environment, tckCmn::VerboseMode verboseMode);
    TrackPeople(std::shared_ptr<TrackerEnvironmentInterface> environment, Counters counters,
                tckCmn::VerboseMode verboseMode);
    virtual ~TrackPeople();
    TrackPeople(const TrackPeople&) = delete;
    TrackPeople& operator=(const TrackPeople&) = delete;

    // One frame: scaledDt drives the motion filter, dt (seconds) the timings.
    void process(const float& scaledDt, const float& dt, std::vector<tckCmn::humanPoint>& detections,
                 std::shared_ptr<TrackingInterface::TrackMats> mats, unsigned short frameNumber);
    // Drops every person without writing events.
    void reset();
    // Takes new region counters (rebuilt from edited zone rows). A person's
    // event moves to the new counter of the same region, kind and place in
    // the list, keeping its trigger and state; an event whose counter has no
    // successor is ended and saved; a new counter gives everyone a fresh event.
    void replaceCounters(const Counters& replacement);
    void recordPeopleForPathMap(tckCmn::People& person);

    PeopleList& getPeople() { return people; }
    const Counters& getCounters() const { return counters; }
    PeopleList& getSecondPeopleList() { return secondPeople; }
    int getFrameNumber() const { return frameNumber; }
    int getMaxMissingFrames() const { return maxMissingFrames; }
    int getNextPeopleId() const { return nextPeopleId; }

    virtual std::time_t getLastButtonPressTime();
    virtual void refreshSetting();

    // Row callback of the start-up query: raises nextPeopleId past the newest PeopleID.
    static int callback(void* tracker, int columnCount, char** columns, char** columnNames);

protected:
    // Once a frame, after the frame's settings are taken and before any step.
    virtual void beginFrame() {}
    virtual void calculateHangarianCost(const PeopleList& list, std::vector<tckCmn::humanPoint> detections,
                                        std::vector<std::vector<double>>& cost);
    virtual void deletePeople();
    virtual void predictPeopleMovement(float scaledDt);
    virtual void matchPeopleWithDetectedList(std::vector<tckCmn::humanPoint>& detections, const cv::Mat& noiseMap,
                                             float dt);
    virtual std::vector<tckCmn::humanPoint> matchTrackedListWithDetectedList(PeopleList& list,
                                                                             std::vector<tckCmn::humanPoint>& detections,
                                                                             const cv::Mat& noiseMap, float dt);
    virtual void assignmentProblemSolver(const std::vector<std::vector<double>>& cost, std::vector<int>& assignment);
    virtual void removeNoiseFromDetectedList(std::vector<tckCmn::humanPoint>& detections);
    virtual void movingPeople(tckCmn::People& person, float dt, const tckCmn::humanPoint* detection);
    virtual void addNewPeople(std::vector<tckCmn::humanPoint>& detections, const cv::Mat& noiseMap, float dt);
    virtual void addPeopleIntoTrackerList(std::shared_ptr<tckCmn::People> person);
    virtual std::shared_ptr<tckCmn::People> createNewPeople(const tckCmn::humanPoint& detection);
    virtual void setStatusAndDeletionList(const cv::Mat& noiseMap);
    virtual void setStatusAndDeletionPeople(const cv::Mat& noiseMap, tckCmn::People& person);
    virtual void setSetTrackPeriodStatus(tckCmn::People& person);
    virtual void setStatusBasedOnNoiseMap(const cv::Mat& noiseMap, tckCmn::People& person) {}
    virtual void setTypeBasedOnHumanPercentage(tckCmn::People& person);
    virtual void setDelectableBasedOnMissingDuration(tckCmn::People& person);
    virtual void discountPeopleBasedOnPysicalButton();

    // A new drawing colour from three rand() values.
    static void assignRandomColor(tckCmn::People& person);
    // A new, zeroed event with its own trigger for a counter of MetricID 1 to
    // 5 (delay 0 s for 1 to 3, 1 s for 4 and 5); nothing for other kinds.
    std::optional<tckCmn::People::CountingEvent> eventFor(
        const std::shared_ptr<MultiClassEventCounterInterface>& counter) const;
    // Writes a finished person's events: end, confirm, save.
    void closeEvents(People3d& person);

    int nextHeatPeopleId = 0;
    int frameNumber = 0;
    int maxMissingFrames = 10;
    PeopleList people;
    PeopleList secondPeople;
    tckCmn::VerboseMode verboseMode;
    std::shared_ptr<TrackerEnvironmentInterface> environment;
    Counters counters;
    int nextPeopleId = 1;
    std::vector<float> statusDistanceCaps{0.7F, 0.6F, 0.4F, 0.4F, 0.4F};
    std::vector<float> statusTimeThresholds{0.1F, 0.5F, 1.0F, 2.0F, 3.0F};
    // The settings of the current frame, taken when it starts.
    TrackerSettings settings;
    // Seconds since the previous frame, taken when the frame starts.
    float frameDt = 0.0F;
};

}
