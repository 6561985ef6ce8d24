/*
 * Commits the end of a track to the engine, and prints the hypothesis with its address and score.
 */
#include "tracking/mht/MDL_END_T_HYPO.h"

#include <ostream>

#include "tracking/mht/MDL_MHT.h"

namespace mht {

void MDL_END_T_HYPO::verify()
{
    mdl->endTrack(getTrackId(), time);
}

void MDL_END_T_HYPO::print(std::ostream& out) const
{
    out << "T: " << getTrackId() << "( " << static_cast<const void*>(this) << ")(end:" << logLikelihood << ")";
}

}
