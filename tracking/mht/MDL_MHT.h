#pragma once

#include <list>

#include "tracking/mht/MHT.h"
#include "tracking/mht/MODEL.h"
#include "tracking/mht/ptrDLIST_OF.h"

namespace mht {

class MDL_STATE;
class MDL_REPORT;

// The engine with models: every new report gets a tree whose root offers a
// false alarm and a start from every model; the subclass makes the reports
// (`measure`) and receives the committed decisions.
class MDL_MHT : public MHT {
public:
    // The models are shared, not owned: they must outlive the engine.
    MDL_MHT(int maxDepth, double minGHypoRatio, int maxGHypos, const ptrDLIST_OF<MODEL>& models);

    void measureAndValidate(const std::list<CORNER>& corners) override;

    // Appends one report per corner to the new reports.
    virtual void measure(const std::list<CORNER>& corners) {}
    virtual void startTrack(int trackId, int time, MDL_STATE* state, MDL_REPORT* report) {}
    virtual void continueTrack(int trackId, int time, MDL_STATE* state, MDL_REPORT* report) {}
    virtual void skipTrack(int trackId, int time, MDL_STATE* state) {}
    virtual void endTrack(int trackId, int time) {}
    virtual void falseAlarm(int time, MDL_REPORT* report) {}

    const ptrDLIST_OF<MODEL>& getModelList() const { return modelList; }

protected:
    ptrDLIST_OF<MODEL> modelList;
};

}
