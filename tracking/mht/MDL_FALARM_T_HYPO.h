#pragma once

#include "tracking/mht/MDL_DUMMY_T_HYPO.h"

namespace mht {

// The tree's report was a false alarm.
class MDL_FALARM_T_HYPO : public MDL_DUMMY_T_HYPO {
public:
    explicit MDL_FALARM_T_HYPO(MDL_MHT* mdl) : MDL_DUMMY_T_HYPO(mdl) { mustVerify = true; }

    void verify() override;
    void print(std::ostream& out) const override;
};

}
