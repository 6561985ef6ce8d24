/*
 * Inherits the continuing constructor and its child growth, so after a missed scan the track can
 * still end, skip again or take a report.
 */
#pragma once

#include "tracking/mht/MDL_CONTINUE_T_HYPO.h"

namespace mht {

// The track missed this scan.
class MDL_SKIP_T_HYPO : public MDL_CONTINUE_T_HYPO {
public:
    using MDL_CONTINUE_T_HYPO::MDL_CONTINUE_T_HYPO;

    void verify() override;
    void print(std::ostream& out) const override;
};

}
