#pragma once

#include "tracking/mht/MDL_T_HYPO.h"

namespace mht {

// A history that has ended (or whose report another track took): it carries
// on unchanged with one placeholder child per scan.
class MDL_DUMMY_T_HYPO : public MDL_T_HYPO {
public:
    explicit MDL_DUMMY_T_HYPO(MDL_MHT* mdl) : MDL_T_HYPO(mdl) { endsTrack = true; }

    void makeDefaultChildren() override;
    void print(std::ostream& out) const override;
};

}
