/*
 * Implements the constant-velocity model on the state (x, vx, y, vy). The constructor turns
 * densities and probabilities into log-likelihoods and builds the measurement noise R and the
 * initial covariance P0. getNextState starts a state from a report, carries a state through a
 * skipped scan, or updates it with a report after the previous state's one-time setup. It rejects
 * reports outside the Mahalanobis gate or at or below the texture correlation threshold. End and
 * continue likelihoods come from the skip count through endProbability.
 */
#include "tracking/mht/CONSTVEL_MDL.h"

#include <cmath>
#include <limits>

#include "tracking/mht/CONSTPOS_REPORT.h"
#include "tracking/mht/CONSTVEL_STATE.h"
#include "tracking/mht/tmpMATRIX.h"

namespace mht {

// A detectProbability of 1 makes the skip log-likelihood -infinity, and 0 does the same for the
// detect log-likelihood. A newTrackDensity of 0 makes starts -infinity.
CONSTVEL_MDL::CONSTVEL_MDL(double varianceX, double varianceY, double, double, double processVariance,
                           double newTrackDensity, double lifetime, double detectProbability,
                           double initialVelocityVariance, double correlationThreshold, double gate)
    : lifetime(lifetime), startLogLikelihood(std::log(newTrackDensity)),
      skipLogLikelihood(std::log(1.0 - detectProbability)), detectLogLikelihood(std::log(detectProbability)),
      gate(gate), processVariance(processVariance), initialVelocityVariance(initialVelocityVariance),
      correlationThreshold(correlationThreshold)
{
    modelType = 2;
    R.set({varianceX, 0, 0, varianceY});
    // Both matrices are diagonal: position variances come from the measurement variances and
    // velocity variances from initialVelocityVariance.
    P0.set({varianceX, 0, 0, 0, 0, initialVelocityVariance, 0, 0, 0, 0, varianceY, 0, 0, 0, 0,
            initialVelocityVariance});
}

std::unique_ptr<MDL_STATE> CONSTVEL_MDL::getNewState(int, MDL_STATE* state, MDL_REPORT* report)
{
    return getNextState(static_cast<CONSTVEL_STATE*>(state), static_cast<CONSTPOS_REPORT*>(report));
}

double CONSTVEL_MDL::endProbability(const CONSTVEL_STATE& state) const
{
    // Example: lifetime 10 with 2 skips gives p = 1 - exp(-0.2), about 0.181. With 0 skips p is 0
    // and becomes epsilon, so the end log-likelihood stays finite, at about -32.2.
    double p = 0.0;
    if (lifetime > 0.0)
        p = 1.0 - std::exp(-state.getSkips() / lifetime);
    else
        p = state.getSkips() > 0 ? 1.0 : 0.0; // no lifetime: a track ends at its first miss
    return p == 0.0 ? epsilon : p;
}

double CONSTVEL_MDL::getEndLogLikelihood(MDL_STATE* state)
{
    return std::log(endProbability(*static_cast<CONSTVEL_STATE*>(state)));
}

double CONSTVEL_MDL::getContinueLogLikelihood(MDL_STATE* state)
{
    // When p is 1 (no lifetime and at least one skip), this is log 0, which is -infinity.
    return std::log(1.0 - endProbability(*static_cast<CONSTVEL_STATE*>(state)));
}

double CONSTVEL_MDL::getStateX(MDL_STATE* state)
{
    // x is element 0 of the state and y is element 2.
    return static_cast<CONSTVEL_STATE*>(state)->getX()[0];
}

double CONSTVEL_MDL::getStateY(MDL_STATE* state)
{
    return static_cast<CONSTVEL_STATE*>(state)->getX()[2];
}

std::unique_ptr<CONSTVEL_STATE> CONSTVEL_MDL::getNextState(CONSTVEL_STATE* previous, CONSTPOS_REPORT* report)
{
    // A new track starts at the report position with zero velocity, P0, the start log-likelihood,
    // no skips and the report's texture.
    if (previous == nullptr) {
        if (report == nullptr)
            return nullptr;
        MATRIX x(4, 1);
        x.set({report->z[0], 0.0, report->z[1], 0.0});
        return std::make_unique<CONSTVEL_STATE>(this, x, P0, startLogLikelihood, 0, report->texture);
    }
    // The prediction is computed once per state and then reused. A singular innovation covariance
    // leaves the state with no successors.
    if (!previous->setup(processVariance, R))
        return nullptr;
    // A skipped scan moves to the predicted state with one more skip, log-likelihood 0 and the
    // previous texture.
    if (report == nullptr)
        return std::make_unique<CONSTVEL_STATE>(this, previous->getPredictedState(), previous->getUpdatedCovariance(),
                                                0.0, previous->getSkips() + 1, previous->getTexture());

    MATRIX H(2, 4);
    H.set({1, 0, 0, 0, 0, 0, 1, 0});
    const tmpMATRIX innovation = tmpMATRIX(H, previous->getPredictedState()).subtractFrom(report->z);
    // d2 is the squared Mahalanobis distance of the innovation. With S = diag(4, 4) and an
    // innovation of (2, 2), d2 = 1 + 1 = 2, which passes a gate of 9.
    const tmpMATRIX distance = tmpMATRIX(tmpMATRIX(innovation.trans(), previous->getSInverse()), innovation);
    const double d2 = distance[0];
    // The NaN test is needed because a comparison with NaN is false and would let the report
    // through.
    if (gate < d2 || std::isnan(d2))
        return nullptr;
    // Written as a negation so that a NaN correlation is rejected; a correlation equal to the
    // threshold is rejected too.
    if (!(getCorr(*previous, *report) > correlationThreshold))
        return nullptr;
    // Kalman update: the gain times the innovation is added to the predicted state. The
    // log-likelihood is setup's normalisation minus half of d2.
    const tmpMATRIX x = tmpMATRIX(previous->getGain(), innovation).add(previous->getPredictedState());
    return std::make_unique<CONSTVEL_STATE>(this, x, previous->getUpdatedCovariance(),
                                            previous->getNormalisation() - 0.5 * d2, 0, report->texture);
}

double CONSTVEL_MDL::getCorr(const CONSTVEL_STATE& state, const CONSTPOS_REPORT& report)
{
    const std::vector<float>& a = state.getTexture();
    const std::vector<float>& b = report.texture;
    // Textures are 5 x 5, row by row (index r*5+c). A shorter texture counts as a perfect match of
    // 1.
    if (a.size() < 25 || b.size() < 25)
        return 1.0;
    const auto at = [](const std::vector<float>& t, int r, int c) { return static_cast<double>(t[static_cast<std::size_t>(r * 5 + c)]); };
    double m1 = 0.0;
    double s1 = 0.0;
    // The state's centre 3 x 3 patch (rows and columns 1 to 3) is compared with each of the nine 3
    // x 3 windows of the report's patch. Each variance is E[v^2] - m^2, clamped at 0 before the
    // square root.
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) {
            m1 += at(a, r, c);
            s1 += at(a, r, c) * at(a, r, c);
        }
    m1 /= 9.0;
    const double v1 = s1 / 9.0 - m1 * m1;
    double best = -std::numeric_limits<double>::infinity();
    for (int top = 0; top <= 2; ++top)
        for (int left = 0; left <= 2; ++left) {
            double m2 = 0.0;
            double s2 = 0.0;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    m2 += at(b, top + r, left + c);
                    s2 += at(b, top + r, left + c) * at(b, top + r, left + c);
                }
            m2 /= 9.0;
            const double v2 = s2 / 9.0 - m2 * m2;
            double cross = 0.0;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    cross += (at(a, r + 1, c + 1) - m1) * (at(b, top + r, left + c) - m2);
            const double spread = std::sqrt(std::max(v1, 0.0)) * std::sqrt(std::max(v2, 0.0));
            // Two flat patches, such as the all-zero textures of CORNER, score 1 rather than 0/0.
            const double score = cross == 0.0 && spread == 0.0 ? 1.0 : cross / (9.0 * spread);
            best = std::max(best, score);
        }
    return best;
}

}
