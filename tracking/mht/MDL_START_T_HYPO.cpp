/*
 * Commits the start of a track to the engine, passing its first state and the report that began
 * it; the report is cast to MDL_REPORT because the root links only those.
 */
#include "tracking/mht/MDL_START_T_HYPO.h"

#include <ostream>

#include "tracking/mht/MDL_MHT.h"
#include "tracking/mht/MDL_REPORT.h"

namespace mht {

void MDL_START_T_HYPO::verify()
{
    mdl->startTrack(getTrackId(), time, state.get(), static_cast<MDL_REPORT*>(getReport()));
}

void MDL_START_T_HYPO::print(std::ostream& out) const
{
    out << "T:" << getTrackId() << "[";
    if (const REPORT_MHT* report = getReport())
        report->print(out);
    out << "](start:" << logLikelihood << ")";
}

}
