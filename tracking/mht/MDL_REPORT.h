#pragma once

#include <limits>

#include "tracking/mht/REPORT_MHT.h"

namespace mht {

// A report made by a model: it knows its false-alarm log-likelihood.
class MDL_REPORT : public REPORT_MHT {
public:
    virtual double getFalarmLogLikelihood() { return -std::numeric_limits<double>::infinity(); }
};

}
