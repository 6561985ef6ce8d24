#pragma once

#include <ctime>
#include <memory>
#include <vector>

#include "tracking/HumanPoint.h"
#include "tracking/TrackingInterface.h"

class MultiClassEventCounterInterface;

// One tracker as the tracking front end drives it, whatever its kind
// (three-dimensional, two-dimensional, multiple-hypothesis): fed once per
// frame, asked for its people. Each kind has a small adapter to this shape.
class ModeTrackerInterface {
public:
    using PeopleList = TrackingInterface::PeopleList;

    virtual ~ModeTrackerInterface() = default;

    // One frame; dt is the frame period in seconds.
    virtual void process(float dt, std::vector<tckCmn::humanPoint>& detections,
                         std::shared_ptr<TrackingInterface::TrackMats> mats, unsigned short frameNumber) = 0;
    virtual PeopleList& getPeople() = 0;
    virtual PeopleList* getSecondPeople() { return nullptr; }
    virtual std::time_t getLastButtonPressTime() { return 0; }
    virtual void refreshSetting() {}
    // Drops every person.
    virtual void reset() {}
    // Region counters rebuilt from edited zone rows (see TrackPeople::replaceCounters).
    virtual void replaceCounters(const std::vector<std::shared_ptr<MultiClassEventCounterInterface>>& counters) {}
};
