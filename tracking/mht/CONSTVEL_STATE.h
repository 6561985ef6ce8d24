#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "tracking/mht/MATRIX.h"
#include "tracking/mht/MDL_STATE.h"

namespace mht {

// A constant-velocity Kalman state (x, vx, y, vy) with its covariance. The
// prediction one scan ahead (gain, innovation covariance, updated covariance)
// is made once, the first time the state is extended.
class CONSTVEL_STATE : public MDL_STATE {
public:
    CONSTVEL_STATE(MODEL* model, const MATRIX& x, const MATRIX& P, double logLikelihood, int skips,
                   std::vector<float> texture);

    double getLogLikelihood() override { return logLikelihood; }
    void print(std::ostream& out) const override;

    // Makes the prediction; false when the innovation covariance is singular
    // (the state then has no successors).
    bool setup(double processVariance, const MATRIX& R);

    const MATRIX& getX() const { return x; }
    const MATRIX& getP() const { return P; }
    int getSkips() const { return skips; }
    const std::vector<float>& getTexture() const { return texture; }
    // Valid after a successful setup.
    double getNormalisation() const { return normalisation; }
    const MATRIX& getSInverse() const { return *sInverse; }
    const MATRIX& getGain() const { return gain; }
    const MATRIX& getUpdatedCovariance() const { return updatedCovariance; }
    const MATRIX& getPredictedState() const { return predictedState; }

private:
    MATRIX x;
    MATRIX P;
    double logLikelihood;
    int skips;
    // 0 not yet, 1 made, -1 impossible (singular).
    int setUp = 0;
    double timeStep = 0.0;
    double normalisation = 0.0;
    std::optional<MATRIX> sInverse;
    MATRIX gain{4, 2};
    MATRIX updatedCovariance{4, 4};
    MATRIX predictedState{4, 1};
    std::vector<float> texture;
};

}
