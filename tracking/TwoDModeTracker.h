#pragma once

#include <memory>

#include "tracking/ModeTrackerInterface.h"
#include "tracking/Persons.h"

// The two-dimensional tracker in the front end: fed the frame's detections
// and noise map as they come (it keeps no motion period of its own).
class TwoDModeTracker : public ModeTrackerInterface {
public:
    explicit TwoDModeTracker(std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment)
        : persons(std::move(environment))
    {
    }

    void process(float, std::vector<tckCmn::humanPoint>& detections,
                 std::shared_ptr<TrackingInterface::TrackMats> mats, unsigned short) override
    {
        persons.mainProcess(detections, std::move(mats));
    }
    PeopleList& getPeople() override { return persons.getPeople(); }
    void refreshSetting() override { persons.refreshSetting(); }
    void reset() override { persons.reset(); }

    Persons& getPersons() { return persons; }

private:
    Persons persons;
};
