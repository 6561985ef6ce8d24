#pragma once

#include <memory>

#include "tracking/mht/T_HYPO.h"

namespace mht {

class MDL_MHT;
class MDL_STATE;
class MDL_REPORT;
class REPORT_MHT;

// A track hypothesis that a model scores: it grows its own children and
// commits itself through the engine's model operations.
class MDL_T_HYPO : public T_HYPO {
public:
    explicit MDL_T_HYPO(MDL_MHT* mdl) : mdl(mdl) {}

    // Children that use no report of this scan.
    virtual void makeDefaultChildren() {}
    // Children that use this report.
    virtual void makeChildrenFor(MDL_REPORT* report) {}
    virtual MDL_STATE* getState() const { return nullptr; }

    MDL_MHT* getMdl() const { return mdl; }

protected:
    // Inserts the child first among the children, with this node's engine and
    // tree, time + 1 and the given log-likelihood; links the report if any.
    template <class Kind>
    Kind* addChild(std::unique_ptr<Kind> child, double logLikelihood, REPORT_MHT* report = nullptr)
    {
        Kind* raw = child.get();
        raw->tTree = tTree;
        raw->time = time + 1;
        raw->logLikelihood = logLikelihood;
        prependChild(std::move(child));
        if (report != nullptr)
            linkReport(*raw, *report);
        return raw;
    }
    static void linkReport(T_HYPO& hypo, REPORT_MHT& report);

    MDL_MHT* mdl;
};

}
