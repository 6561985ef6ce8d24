#pragma once

#include <limits>
#include <memory>

#include "tracking/mht/MDL_STATE.h"

namespace mht {

class MDL_REPORT;

// The motion model the tracker asks to score and extend track hypotheses.
// Calling patterns: (state, no report) for a missed scan, (state, report) for
// a continuation, (no state, report) for a start. The defaults offer nothing.
class MODEL {
public:
    static constexpr double impossible = -std::numeric_limits<double>::infinity();

    virtual ~MODEL() = default;

    // The number of new states for this pair.
    virtual int beginNewStates(MDL_STATE* state, MDL_REPORT* report) { return 0; }
    // The index-th new state, or null when this pair is rejected.
    virtual std::unique_ptr<MDL_STATE> getNewState(int index, MDL_STATE* state, MDL_REPORT* report) { return nullptr; }
    virtual void endNewStates() {}
    virtual double getEndLogLikelihood(MDL_STATE* state) { return 0.0; }
    virtual double getContinueLogLikelihood(MDL_STATE* state) { return impossible; }
    virtual double getSkipLogLikelihood(MDL_STATE* state) { return impossible; }
    virtual double getDetectLogLikelihood(MDL_STATE* state) { return 0.0; }
};

}
