#pragma once

#include <string>
#include <vector>

#include "tracking/PeopleHeat.h"

namespace tckPpl {

// The person record of the multiple-heat trackers: a heat person with one
// dwell time per tag zone. It keeps the names of the zones it was created
// with, so a change of the tag list never mixes up whose time is whose.
class PeopleMultipleHeat : public virtual PeopleHeat {
public:
    PeopleMultipleHeat(std::vector<std::string> zoneNames, const tckCmn::humanPoint& first, unsigned short id);

    std::shared_ptr<PeopleAreaCounting> clone() const override;

    // One move's dwell. `inside` holds, per zone of the tracker's current list
    // `currentNames`, whether this frame's point is inside it (all false
    // without a point). A zone gains dt when the person was inside it on the
    // previous move too; a frame without a point breaks every run. Zones are
    // matched by name; a zone no longer listed gains nothing.
    void countZoneDwell(const std::vector<std::string>& currentNames, const std::vector<bool>& inside, float dt,
                        bool detected);
    // The dwell times as a compact JSON array, one {"DwellTime", "Serial"}
    // object per zone, each time rounded down.
    std::string dwellText() const;

    std::vector<std::string> zoneNames;
    std::vector<float> dwellTimes;
    std::vector<bool> zoneBits;

protected:
    PeopleMultipleHeat(const PeopleMultipleHeat& other) = default;
};

}
