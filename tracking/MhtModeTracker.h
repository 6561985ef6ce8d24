#pragma once

#include <memory>

#include "tracking/ModeTrackerInterface.h"
#include "tracking/mht/MHTTracker.h"

// The multiple-hypothesis tracker in the front end: each frame's detected
// points become one list of corners (frame number n + 1, ids 1, 2, ... in
// order, empty textures).
class MhtModeTracker : public ModeTrackerInterface {
public:
    MhtModeTracker(std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment, mht::MHTTracker::Counters counters);

    void process(float dt, std::vector<tckCmn::humanPoint>& detections,
                 std::shared_ptr<TrackingInterface::TrackMats> mats, unsigned short frameNumber) override;
    PeopleList& getPeople() override { return tracker->getPeople(); }

    mht::MHTTracker& getTracker() { return *tracker; }

private:
    std::unique_ptr<mht::MHTTracker> tracker;
};
