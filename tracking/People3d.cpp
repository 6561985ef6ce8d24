/*
 * Keeps the motion and classification record of a three-dimensional person. It holds a six-state
 * constant-velocity Kalman filter over floor x, floor y and height with their rates, the running
 * human score, and the packed type digits written with each event. Each frame, predict runs first:
 * it puts the step dt into the transition matrix and records the predicted point. Then move takes
 * the detection or a fallback point, updates the path and counters, and corrects the filter. When
 * the filter's matrices have the expected float shapes, both steps run in place on fixed stack
 * arrays; otherwise they use cv::KalmanFilter's own predict and correct.
 */
#include "tracking/People3d.h"

#include <algorithm>
#include <cmath>

#include "tracking/EventTriggerClassInterface.h"

namespace tckPpl {

namespace {

constexpr int stateSize = 6;
constexpr int measureSize = 3;

// True only when every matrix the in-place steps touch is single-channel float, of the expected
// size and continuous, so that raw indexing as row * cols + col is valid.
bool isConstantVelocityFilter(const cv::KalmanFilter& k)
{
    const auto fits = [](const cv::Mat& m, int rows, int cols) {
        return m.type() == CV_32FC1 && m.rows == rows && m.cols == cols && m.isContinuous();
    };
    return fits(k.statePost, stateSize, 1) && fits(k.statePre, stateSize, 1) &&
           fits(k.transitionMatrix, stateSize, stateSize) && fits(k.errorCovPost, stateSize, stateSize) &&
           fits(k.errorCovPre, stateSize, stateSize) && fits(k.processNoiseCov, stateSize, stateSize) &&
           fits(k.measurementMatrix, measureSize, stateSize) &&
           fits(k.measurementNoiseCov, measureSize, measureSize) && fits(k.gain, stateSize, measureSize);
}

// The filter's steps computed in its own matrices. The arithmetic is that of
// cv::KalmanFilter (each product summed in double and stored as float, the
// added matrix included in the sum) without its temporary matrices, whose
// allocations cost more than the rest of the tracking.
void predictInPlace(cv::KalmanFilter& k)
{
    // Computes x = F·x and P = F·P·Fᵀ + Q, the same prediction cv::KalmanFilter::predict makes.
    const float* F = k.transitionMatrix.ptr<float>();
    const float* x = k.statePost.ptr<float>();
    const float* P = k.errorCovPost.ptr<float>();
    const float* Q = k.processNoiseCov.ptr<float>();
    float state[stateSize];
    float temp1[stateSize * stateSize];
    float covariance[stateSize * stateSize];
    // The transition matrix is mostly zeros; a zero term adds nothing to a sum.
    for (int i = 0; i < stateSize; ++i) {
        double sum = 0.0;
        for (int j = 0; j < stateSize; ++j)
            if (const float f = F[i * stateSize + j]; f != 0.0F)
                sum += static_cast<double>(f) * x[j];
        state[i] = static_cast<float>(sum);
    }
    // temp1 = F·P, built row by row and skipping the zero entries of F.
    for (int i = 0; i < stateSize; ++i) {
        double sums[stateSize] = {};
        for (int n = 0; n < stateSize; ++n)
            if (const float f = F[i * stateSize + n]; f != 0.0F)
                for (int j = 0; j < stateSize; ++j)
                    sums[j] += static_cast<double>(f) * P[n * stateSize + j];
        for (int j = 0; j < stateSize; ++j)
            temp1[i * stateSize + j] = static_cast<float>(sums[j]);
    }
    // covariance = temp1·Fᵀ + Q, where F[j][n] is the entry Fᵀ[n][j].
    for (int i = 0; i < stateSize; ++i)
        for (int j = 0; j < stateSize; ++j) {
            double sum = 0.0;
            for (int n = 0; n < stateSize; ++n)
                if (const float f = F[j * stateSize + n]; f != 0.0F)
                    sum += static_cast<double>(temp1[i * stateSize + n]) * f;
            covariance[i * stateSize + j] = static_cast<float>(sum + Q[i * stateSize + j]);
        }
    // Results are built in locals because the products read statePost and errorCovPost while
    // computing. As in cv::KalmanFilter, the post fields equal the pre fields until a correction.
    std::copy(state, state + stateSize, k.statePre.ptr<float>());
    std::copy(state, state + stateSize, k.statePost.ptr<float>());
    std::copy(covariance, covariance + stateSize * stateSize, k.errorCovPre.ptr<float>());
    std::copy(covariance, covariance + stateSize * stateSize, k.errorCovPost.ptr<float>());
}

// Correction on the pre fields: temp2 = H·P, temp3 = H·P·Hᵀ + R, and the gain K is the transpose
// of the solution of temp3·X = temp2. Then x = x + K·(z - H·x) and P = P - K·temp2.
void correctInPlace(cv::KalmanFilter& k, const float (&z)[measureSize])
{
    const float* H = k.measurementMatrix.ptr<float>();
    const float* R = k.measurementNoiseCov.ptr<float>();
    const float* P = k.errorCovPre.ptr<float>();
    const float* x = k.statePre.ptr<float>();
    float temp2[measureSize * stateSize];
    float temp3[measureSize * measureSize];
    float temp4[measureSize * stateSize];
    float temp5[measureSize];
    for (int i = 0; i < measureSize; ++i)
        for (int j = 0; j < stateSize; ++j) {
            double sum = 0.0;
            for (int n = 0; n < stateSize; ++n)
                sum += static_cast<double>(H[i * stateSize + n]) * P[n * stateSize + j];
            temp2[i * stateSize + j] = static_cast<float>(sum);
        }
    for (int i = 0; i < measureSize; ++i)
        for (int j = 0; j < measureSize; ++j) {
            double sum = 0.0;
            for (int n = 0; n < stateSize; ++n)
                sum += static_cast<double>(temp2[i * stateSize + n]) * H[j * stateSize + n];
            temp3[i * measureSize + j] = static_cast<float>(sum + R[i * measureSize + j]);
        }
    // Solves temp3·X = temp2 by SVD, giving X = Kᵀ (3×6) in temp4, which is transposed below into
    // the 6×3 gain.
    cv::Mat solved(measureSize, stateSize, CV_32F, temp4);
    cv::solve(cv::Mat(measureSize, measureSize, CV_32F, temp3), cv::Mat(measureSize, stateSize, CV_32F, temp2), solved,
              cv::DECOMP_SVD);
    float* gain = k.gain.ptr<float>();
    for (int i = 0; i < stateSize; ++i)
        for (int j = 0; j < measureSize; ++j)
            gain[i * measureSize + j] = temp4[j * stateSize + i];
    for (int i = 0; i < measureSize; ++i) {
        double sum = 0.0;
        for (int n = 0; n < stateSize; ++n)
            sum += static_cast<double>(H[i * stateSize + n]) * x[n];
        // Innovation z - H·x; since H holds the identity in its first three columns, this is
        // measured minus predicted x, y and height.
        temp5[i] = static_cast<float>(-sum + z[i]);
    }
    float* state = k.statePost.ptr<float>();
    for (int i = 0; i < stateSize; ++i) {
        double sum = 0.0;
        for (int n = 0; n < measureSize; ++n)
            sum += static_cast<double>(gain[i * measureSize + n]) * temp5[n];
        state[i] = static_cast<float>(sum + x[i]);
    }
    float* covariance = k.errorCovPost.ptr<float>();
    for (int i = 0; i < stateSize; ++i)
        for (int j = 0; j < stateSize; ++j) {
            double sum = 0.0;
            for (int n = 0; n < measureSize; ++n)
                sum += static_cast<double>(gain[i * measureSize + n]) * temp2[n * stateSize + j];
            covariance[i * stateSize + j] = static_cast<float>(-sum + P[i * stateSize + j]);
        }
}

}

// Scores the first point and seeds the filter at its floor position and height with zero rates.
People3d::People3d(const tckCmn::humanPoint& first, unsigned short id,
                   std::shared_ptr<tckCmn::People::StaffExclusion> staff)
    : tckCmn::People(first)
{
    this->id = id;
    staffExclusion = std::move(staff);
    countHumanScore(first);
    setUpFilter(first);
}

People3d::People3d(unsigned short id, std::shared_ptr<tckCmn::People::StaffExclusion> staff)
{
    this->id = id;
    staffExclusion = std::move(staff);
}

void People3d::setUpFilter(const tckCmn::humanPoint& first)
{
    // The transition matrix starts as identity; predict writes dt into its three rate columns
    // every frame.
    kalman.init(6, 3, 0, CV_32F);
    cv::setIdentity(kalman.transitionMatrix);
    cv::setIdentity(kalman.measurementMatrix);
    cv::setIdentity(kalman.processNoiseCov, cv::Scalar::all(static_cast<double>(0.001F)));
    cv::setIdentity(kalman.measurementNoiseCov, cv::Scalar::all(8.0));
    cv::setIdentity(kalman.errorCovPost, cv::Scalar::all(static_cast<double>(0.3F)));
    kalman.statePost = (cv::Mat_<float>(6, 1) << first.position.x, first.position.y, first.height, 0.0F, 0.0F, 0.0F);
}

void People3d::countHumanScore(const tckCmn::humanPoint& point)
{
    // Points of class 8 or 9, and unclassified points, leave the score unchanged.
    if (point.classValue != 8 && point.classValue != 9 && point.classified) {
        humanScoreSum += point.humanScore;
        ++humanScoreCount;
    }
}

float People3d::getPercentageOfHumanCounter()
{
    if (humanScoreCount == 0)
        return -1.0F;
    // For example, a sum of 2.4 over 3 scored points gives 80.
    return humanScoreSum / static_cast<float>(humanScoreCount) * 100.0F;
}

void People3d::saveEvent(tckCmn::People::CountingEvent& event, int metricId, int regionId)
{
    if (!event.trigger)
        return;
    // Only a confirmed end writes a row.
    constexpr int confirmedEnd = 4;
    // Events not marked as staff, and triggers in any state other than 4, are processed with the
    // person's own types.
    if (!event.saveAsStaff || event.trigger->getCurrentState() != confirmedEnd) {
        event.trigger->process(metricId, PeopleTypeID, CombineObjectTypeID, id, regionId);
        return;
    }
    const short type = PeopleTypeID;
    const int combine = CombineObjectTypeID;
    // Marks the row as staff for this call only: type 2 and digit 1 of the combined id set to 2,
    // so 11 becomes 21.
    PeopleTypeID = 2;
    setCombineObjectTypeIDDigit(1, 2);
    event.trigger->process(metricId, PeopleTypeID, CombineObjectTypeID, id, regionId);
    // Restores the person's own types for all later calls.
    PeopleTypeID = type;
    CombineObjectTypeID = combine;
}

int People3d::getCombineObjectTypeIDDigit(int n) const
{
    // Digit n is counted from the units; for example, 1511 with n = 2 gives floor(15.11) = 15, and
    // 15 mod 10 = 5.
    const double shifted = std::floor(static_cast<double>(CombineObjectTypeID) / std::pow(10.0, n));
    return static_cast<int>(std::fmod(shifted, 10.0));
}

void People3d::setCombineObjectTypeIDDigit(int n, int value)
{
    // Adds the digit difference times 10^n so that only digit n changes; for example, 11 with n =
    // 3 and value 5 gives 11 + 5000 = 5011.
    const double change = static_cast<double>(value - getCombineObjectTypeIDDigit(n)) * std::pow(10.0, n);
    CombineObjectTypeID = static_cast<int>(static_cast<double>(CombineObjectTypeID) + change);
}

tckCmn::humanPoint People3d::filterPoint(float x, float y, float height, bool withRects) const
{
    tckCmn::humanPoint point;
    // Image fields copy the last path point; with an empty path they stay at their defaults.
    if (!path.empty()) {
        const tckCmn::humanPoint& last = path.back();
        point.pixel = last.pixel;
        if (withRects) {
            point.headRect = last.headRect;
            point.bodyRect = last.bodyRect;
        }
    }
    point.position = {x, y};
    point.height = height;
    return point;
}

void People3d::predict(float dt)
{
    // The step goes into the rate columns, so position grows by rate·dt for x, y and height.
    kalman.transitionMatrix.at<float>(0, 3) = dt;
    kalman.transitionMatrix.at<float>(1, 4) = dt;
    kalman.transitionMatrix.at<float>(2, 5) = dt;
    // Matrices of other shapes or types use the library's predict instead.
    if (!isConstantVelocityFilter(kalman)) {
        const cv::Mat predicted = kalman.predict();
        appendToTrace(predictedTrace,
                      filterPoint(predicted.at<float>(0), predicted.at<float>(1), predicted.at<float>(2), true));
        return;
    }
    predictInPlace(kalman);
    const float* predicted = kalman.statePre.ptr<float>();
    appendToTrace(predictedTrace, filterPoint(predicted[0], predicted[1], predicted[2], true));
}

void People3d::move(float& dt, const tckCmn::humanPoint* point)
{
    // The hold counts down on every frame, matched or not, and stops at zero.
    if (edgeHoldFrames > 0)
        --edgeHoldFrames;

    tckCmn::humanPoint used;
    if (point != nullptr) {
        missedNow = false;
        ++matchedFrames;
        trackedTime += dt;
        // A match lowers the missed count by one rather than clearing it.
        if (missedFrames != 0)
            --missedFrames;
        countHumanScore(*point);
        used = *point;
    } else {
        ++missedFrames;
        missedNow = true;
        missingTime += dt;
        // While the missed count is 1 or 2, the filter's prediction stands in for the detection.
        // From 3 on, the last path point repeats, so the step is zero and the filter settles on a
        // still position.
        used = missedFrames < 3 ? predictedTrace.back() : path.back();
    }

    const float measurement[measureSize] = {used.position.x, used.position.y, used.height};
    // The step is the planar distance from the last path point, taken before the new point is
    // appended.
    lastStep = std::sqrt(path.back().distance3dPlanarSq(used));
    if (measuringMove)
        movedDistance += lastStep;
    appendToPath(used);

    if (!isConstantVelocityFilter(kalman)) {
        // The clone gives the library's correct its own copy of the measurement rather than a
        // header on the stack array.
        const cv::Mat corrected = kalman.correct(cv::Mat(measureSize, 1, CV_32F, const_cast<float*>(measurement)).clone());
        appendToTrace(correctedTrace,
                      filterPoint(corrected.at<float>(0), corrected.at<float>(1), corrected.at<float>(2), false));
        return;
    }
    correctInPlace(kalman, measurement);
    const float* corrected = kalman.statePost.ptr<float>();
    appendToTrace(correctedTrace, filterPoint(corrected[0], corrected[1], corrected[2], false));
}

}
