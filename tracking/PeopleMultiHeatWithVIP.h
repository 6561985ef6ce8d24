#pragma once

#include "tracking/PeopleMultipleHeat.h"
#include "tracking/PeopleVIP.h"

namespace tckPpl {

// The person of the multiple-heat tracker with VIP calls: one heat person
// with the tag-zone dwell times and the call state, times and staff mark.
class PeopleMultiHeatWithVIP : public PeopleMultipleHeat, public PeopleVIP {
public:
    PeopleMultiHeatWithVIP(std::vector<std::string> zoneNames, const tckCmn::humanPoint& first, unsigned short id);

    std::shared_ptr<PeopleAreaCounting> clone() const override;

protected:
    PeopleMultiHeatWithVIP(const PeopleMultiHeatWithVIP& other) = default;
};

}
