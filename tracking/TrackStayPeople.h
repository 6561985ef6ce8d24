#pragma once

#include "tracking/TrackAreaCounting.h"

namespace tckPpl {

// The area-counting tracker used for stay counting. Each person keeps a stay
// time, raised while it is detected inside the area-counting zone and lowered
// while it is detected outside (0..400 s); a person who has stayed longer
// than `stayExclusionTime` seconds is painted black and marked `areaCounted`,
// so the counters pass it over. Held persons of status 3 get a longer wait
// before deletion.
//
// Each staff-button press discounts at most one person: the first tracked
// person standing in the zone (the floor space when no zone is drawn) who is
// not staff yet becomes staff, and the red LED acknowledges the press. The
// presses are queued by StaffExclusionButton::press on whatever thread the
// button arrives and taken here, on the analysis worker, at the end of each
// frame; a press that finds nobody is not kept for later.
class TrackStayPeople : public TrackAreaCounting {
public:
    // Missed frames after which a person of status 3 is dropped.
    static constexpr int statusThreeMissedFrames = 7;

    TrackStayPeople(std::shared_ptr<TrackerEnvironmentInterface> environment,
                    std::shared_ptr<ThreeDCalculation::Camera>& camera, tckCmn::VerboseMode verboseMode);
    ~TrackStayPeople() override;

protected:
    void movingPeople(tckCmn::People& person, float dt, const tckCmn::humanPoint* detection) override;
    void setDelectableBasedOnMissingDuration(tckCmn::People& person) override;
    void discountPeopleBasedOnPysicalButton() override;

private:
    // One press: the first person in the zone who is not staff becomes staff.
    void discountOnePerson();
};

}
