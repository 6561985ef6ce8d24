/*
 * Gives a placeholder history exactly one child per scan, a copy of itself at the same
 * log-likelihood, so its score never changes; print shows its address because it has no state.
 */
#include "tracking/mht/MDL_DUMMY_T_HYPO.h"

#include <ostream>

namespace mht {

void MDL_DUMMY_T_HYPO::makeDefaultChildren()
{
    addChild(std::make_unique<MDL_DUMMY_T_HYPO>(mdl), logLikelihood);
}

void MDL_DUMMY_T_HYPO::print(std::ostream& out) const
{
    out << "T:" << getTrackId() << "(" << static_cast<const void*>(this) << ")(dummy:" << logLikelihood << ")";
}

}
