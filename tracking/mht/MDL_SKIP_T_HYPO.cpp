/*
 * Commits a missed scan to the engine's skipTrack, passing the predicted state and no report;
 * printing shows that state only.
 */
#include "tracking/mht/MDL_SKIP_T_HYPO.h"

#include <ostream>

#include "tracking/mht/MDL_MHT.h"

namespace mht {

void MDL_SKIP_T_HYPO::verify()
{
    mdl->skipTrack(getTrackId(), time, state.get());
}

void MDL_SKIP_T_HYPO::print(std::ostream& out) const
{
    out << "T:" << getTrackId() << "[";
    state->print(out);
    out << "](skip:" << logLikelihood << ")";
}

}
