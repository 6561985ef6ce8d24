#pragma once

#include "tracking/mht/MDL_T_HYPO.h"

namespace mht {

// The root the engine makes for each new report: the report was taken by
// another track (placeholder), was a false alarm, or starts a track.
class MDL_ROOT_T_HYPO : public MDL_T_HYPO {
public:
    MDL_ROOT_T_HYPO(MDL_MHT* mdl, int time);

    void makeDefaultChildren() override;
    void makeChildrenFor(MDL_REPORT* report) override;
    void print(std::ostream& out) const override;
};

}
