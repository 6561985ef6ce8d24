/*
 * Connects a hypothesis's reportLink with a report's tHypoLinks through makeLink.
 */
#include "tracking/mht/MDL_T_HYPO.h"

#include "tracking/mht/REPORT_MHT.h"

namespace mht {

void MDL_T_HYPO::linkReport(T_HYPO& hypo, REPORT_MHT& report)
{
    makeLink(&hypo, hypo.reportLink, &report, report.tHypoLinks);
}

}
