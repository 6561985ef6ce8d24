#pragma once

#include <memory>

#include "tracking/People3d.h"

namespace tckPpl {

// The person record of the area-counting tracker and the trackers built on
// it: a three-dimensional person with the time it spent inside the
// area-counting zone and the flag with which the area counter (or the stay
// tracker) marks it as settled.
class PeopleAreaCounting : public People3d {
public:
    PeopleAreaCounting(const tckCmn::humanPoint& first, unsigned short id,
                       std::shared_ptr<tckCmn::People::StaffExclusion> staff);

    // A member-wise copy sharing the mutex, staff record and event triggers
    // of this person; the motion filter is copied deeply.
    virtual std::shared_ptr<PeopleAreaCounting> clone() const;

    // The last move with a detection lay inside the area-counting zone.
    bool inArea = false;
    // Seconds inside the area-counting zone.
    float areaTime = 0.0F;
    // Counted or excluded by the area counter, or excluded by the stay tracker.
    bool areaCounted = false;

protected:
    PeopleAreaCounting(const PeopleAreaCounting& other) = default;
};

}
