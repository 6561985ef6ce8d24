#pragma once

#include <memory>

#include "tracking/mht/CORNER_TRACK_MDL.h"
#include "tracking/mht/MATRIX.h"

namespace mht {

class CONSTVEL_STATE;
class CONSTPOS_REPORT;

// A constant-velocity Kalman model on a person's floor position, with a
// Mahalanobis gate and a texture correlation test.
class CONSTVEL_MDL : public CORNER_TRACK_MDL {
public:
    static constexpr double epsilon = 1e-14;

    // The third and fourth values are not used.
    CONSTVEL_MDL(double varianceX, double varianceY, double unusedThird, double unusedFourth, double processVariance,
                 double newTrackDensity, double lifetime, double detectProbability, double initialVelocityVariance,
                 double correlationThreshold, double gate);

    int beginNewStates(MDL_STATE* state, MDL_REPORT* report) override { return 1; }
    std::unique_ptr<MDL_STATE> getNewState(int index, MDL_STATE* state, MDL_REPORT* report) override;
    double getEndLogLikelihood(MDL_STATE* state) override;
    double getContinueLogLikelihood(MDL_STATE* state) override;
    double getSkipLogLikelihood(MDL_STATE* state) override { return skipLogLikelihood; }
    double getDetectLogLikelihood(MDL_STATE* state) override { return detectLogLikelihood; }
    double getStateX(MDL_STATE* state) override;
    double getStateY(MDL_STATE* state) override;

    // The successor of `previous` with `report`; either may be null (start,
    // skip). Null when the report is gated out or fails the texture test, or
    // when the previous state cannot be predicted.
    std::unique_ptr<CONSTVEL_STATE> getNextState(CONSTVEL_STATE* previous, CONSTPOS_REPORT* report);
    // The best 3 x 3 normalised cross-correlation of the state's centre patch
    // within the report's 5 x 5 texture.
    static double getCorr(const CONSTVEL_STATE& state, const CONSTPOS_REPORT& report);

    double getGate() const { return gate; }

private:
    // The chance that a track with these skips has ended (epsilon instead of 0).
    double endProbability(const CONSTVEL_STATE& state) const;

    double lifetime;
    double startLogLikelihood;
    double skipLogLikelihood;
    double detectLogLikelihood;
    double gate;
    double processVariance;
    double initialVelocityVariance;
    MATRIX R{2, 2};
    MATRIX P0{4, 4};
    double correlationThreshold;
};

}
