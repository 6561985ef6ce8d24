/*
 * Builds an area-counting person as a three-dimensional person, and clones it through its copy
 * constructor into a new shared pointer.
 */
#include "tracking/PeopleAreaCounting.h"

namespace tckPpl {

PeopleAreaCounting::PeopleAreaCounting(const tckCmn::humanPoint& first, unsigned short id,
                                       std::shared_ptr<tckCmn::People::StaffExclusion> staff)
    : People3d(first, id, std::move(staff))
{
}

std::shared_ptr<PeopleAreaCounting> PeopleAreaCounting::clone() const
{
    return std::shared_ptr<PeopleAreaCounting>(new PeopleAreaCounting(*this));
}

}
