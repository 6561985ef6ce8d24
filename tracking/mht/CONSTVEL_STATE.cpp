/*
 * Implements the one-step Kalman prediction for a constant-velocity state with a time step of 1.
 * setup predicts the covariance F P F' + Q and forms S = H P H' + R. When S has a positive
 * determinant and an inverse, it stores the normalisation, S inverse, the gain P H' S^-1, the
 * updated covariance P - K S K' and the predicted state F x. The outcome is cached in setUp, so
 * later calls only report it.
 */
#include "tracking/mht/CONSTVEL_STATE.h"

#include <cmath>
#include <ostream>

#include "tracking/mht/tmpMATRIX.h"

namespace mht {

CONSTVEL_STATE::CONSTVEL_STATE(MODEL* model, const MATRIX& x, const MATRIX& P, double logLikelihood, int skips,
                               std::vector<float> texture)
    : MDL_STATE(model), x(x), P(P), logLikelihood(logLikelihood), skips(skips), texture(std::move(texture))
{
}

void CONSTVEL_STATE::print(std::ostream& out) const
{
    out << "ConstVel State: " << x[0] << " ," << x[2];
}

bool CONSTVEL_STATE::setup(double processVariance, const MATRIX& R)
{
    // setUp caches the first outcome: positive means made, negative means impossible.
    if (setUp != 0)
        return setUp > 0;
    timeStep = 1.0;
    const double dt = timeStep;
    MATRIX F(4, 4);
    F.set({1, dt, 0, 0, 0, 1, 0, 0, 0, 0, 1, dt, 0, 0, 0, 1});
    tmpMATRIX Q(4, 4);
    Q.set({1.0 / 3.0, 0.5, 0, 0, 0.5, dt, 0, 0, 0, 0, 1.0 / 3.0, 0.5, 0, 0, 0.5, dt});
    Q.multiply(processVariance);
    MATRIX H(2, 4);
    H.set({1, 0, 0, 0, 0, 0, 1, 0});

    const tmpMATRIX predictedCovariance = tmpMATRIX(tmpMATRIX(F, P), F.trans()).add(Q);
    const tmpMATRIX S = tmpMATRIX(tmpMATRIX(H, predictedCovariance), H.trans()).add(R);
    const std::optional<double> detS = S.det();
    std::optional<tmpMATRIX> inverse = S.inv();
    // A missing or non-positive determinant would make the log below undefined, so the state is
    // marked impossible.
    if (!detS || !(*detS > 0.0) || !inverse) {
        setUp = -1;
        return false;
    }
    normalisation = -(0.5 * std::log(*detS) + 1.5963597);
    sInverse.emplace(*inverse);
    gain = tmpMATRIX(tmpMATRIX(predictedCovariance, H.trans()), *sInverse);
    updatedCovariance = tmpMATRIX(predictedCovariance).subtract(tmpMATRIX(tmpMATRIX(gain, S), gain.trans()));
    predictedState = tmpMATRIX(F, x);
    setUp = 1;
    return true;
}

}
