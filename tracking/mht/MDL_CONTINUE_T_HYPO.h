#pragma once

#include <memory>

#include "tracking/mht/MDL_STATE.h"
#include "tracking/mht/MDL_T_HYPO.h"

namespace mht {

// The track continues with the linked report; owns the model's state.
class MDL_CONTINUE_T_HYPO : public MDL_T_HYPO {
public:
    MDL_CONTINUE_T_HYPO(MDL_MHT* mdl, std::unique_ptr<MDL_STATE> state);

    void makeDefaultChildren() override;
    void makeChildrenFor(MDL_REPORT* report) override;
    MDL_STATE* getState() const override { return state.get(); }
    void verify() override;
    void print(std::ostream& out) const override;

protected:
    std::unique_ptr<MDL_STATE> state;
};

}
