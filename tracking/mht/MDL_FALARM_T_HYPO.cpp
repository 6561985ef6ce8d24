/*
 * Commits the tree's report as a false alarm. Because it inherits the placeholder's growth, it
 * then carries on with dummy children whose score does not change.
 */
#include "tracking/mht/MDL_FALARM_T_HYPO.h"

#include <ostream>

#include "tracking/mht/MDL_MHT.h"
#include "tracking/mht/MDL_REPORT.h"

namespace mht {

void MDL_FALARM_T_HYPO::verify()
{
    mdl->falseAlarm(time, static_cast<MDL_REPORT*>(getReport()));
}

void MDL_FALARM_T_HYPO::print(std::ostream& out) const
{
    out << "T:[";
    if (const REPORT_MHT* report = getReport())
        report->print(out);
    out << "](falarm:" << logLikelihood << ")";
}

}
