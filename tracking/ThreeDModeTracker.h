#pragma once

#include <memory>

#include "tracking/ModeTrackerInterface.h"
#include "tracking/TrackPeople.h"

// A three-dimensional tracker (the line tracker or one derived from it) in
// the front end: its motion filter runs on the frame period scaled by the
// tracking setting `speed` (speed x dt x 100).
class ThreeDModeTracker : public ModeTrackerInterface {
public:
    ThreeDModeTracker(std::shared_ptr<tckPpl::TrackPeople> tracker,
                      std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment);

    void process(float dt, std::vector<tckCmn::humanPoint>& detections,
                 std::shared_ptr<TrackingInterface::TrackMats> mats, unsigned short frameNumber) override;
    PeopleList& getPeople() override { return tracker->getPeople(); }
    PeopleList* getSecondPeople() override { return &tracker->getSecondPeopleList(); }
    std::time_t getLastButtonPressTime() override { return tracker->getLastButtonPressTime(); }
    void refreshSetting() override { tracker->refreshSetting(); }
    void reset() override { tracker->reset(); }
    void replaceCounters(const std::vector<std::shared_ptr<MultiClassEventCounterInterface>>& counters) override
    {
        tracker->replaceCounters(counters);
    }

    tckPpl::TrackPeople& getTracker() { return *tracker; }

private:
    std::shared_ptr<tckPpl::TrackPeople> tracker;
    std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment;
};
