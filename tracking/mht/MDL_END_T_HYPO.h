/*
 * An ending that, unlike the placeholder it derives from, must be verified, so committing it
 * reaches the engine's endTrack.
 */
#pragma once

#include "tracking/mht/MDL_DUMMY_T_HYPO.h"

namespace mht {

// The track ended.
class MDL_END_T_HYPO : public MDL_DUMMY_T_HYPO {
public:
    explicit MDL_END_T_HYPO(MDL_MHT* mdl) : MDL_DUMMY_T_HYPO(mdl) { mustVerify = true; }

    void verify() override;
    void print(std::ostream& out) const override;
};

}
