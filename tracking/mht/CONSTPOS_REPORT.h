/*
 * Declares a report holding a floor position as the 2 x 1 matrix z, with x at index 0 and y at
 * index 1. It also holds its false-alarm log-likelihood, a texture patch, and the frame number and
 * corner id it came from.
 */
#pragma once

#include <vector>

#include "tracking/mht/MATRIX.h"
#include "tracking/mht/MDL_REPORT.h"

namespace mht {

// A measured floor position (x, y) with the corner it came from.
class CONSTPOS_REPORT : public MDL_REPORT {
public:
    CONSTPOS_REPORT(double falarmLogLikelihood, double x, double y, std::vector<float> texture, int frameNumber,
                    int cornerId);

    double getFalarmLogLikelihood() override { return falarmLogLikelihood; }
    void print(std::ostream& out) const override;
    void describe(std::ostream& out, int indent) const override;

    double falarmLogLikelihood;
    MATRIX z{2, 1};
    std::vector<float> texture;
    int frameNumber;
    int cornerId;
};

}
