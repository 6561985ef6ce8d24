/*
 * Builds the person from its three bases, each given the first point and id, with the names going
 * to the multiple-heat base. It clones through its copy constructor into a pointer to the
 * area-counting base.
 */
#include "tracking/PeopleMultiHeatWithVIP.h"

namespace tckPpl {

PeopleMultiHeatWithVIP::PeopleMultiHeatWithVIP(std::vector<std::string> names, const tckCmn::humanPoint& first,
                                               unsigned short id)
    : PeopleHeat(first, id), PeopleMultipleHeat(std::move(names), first, id), PeopleVIP(first, id)
{
}

std::shared_ptr<PeopleAreaCounting> PeopleMultiHeatWithVIP::clone() const
{
    return std::shared_ptr<PeopleAreaCounting>(new PeopleMultiHeatWithVIP(*this));
}

}
