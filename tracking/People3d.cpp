#include "tracking/People3d.h"

#include <cmath>

#include "tracking/EventTriggerClassInterface.h"

namespace tckPpl {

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
    if (point.classValue != 8 && point.classValue != 9 && point.classified) {
        humanScoreSum += point.humanScore;
        ++humanScoreCount;
    }
}

float People3d::getPercentageOfHumanCounter()
{
    if (humanScoreCount == 0)
        return -1.0F;
    return humanScoreSum / static_cast<float>(humanScoreCount) * 100.0F;
}

void People3d::saveEvent(tckCmn::People::CountingEvent& event, int metricId, int regionId)
{
    if (!event.trigger)
        return;
    // Only a confirmed end writes a row and so uses the staff mark up.
    constexpr int confirmedEnd = 4;
    if (!event.saveAsStaff || event.trigger->getCurrentState() != confirmedEnd) {
        event.trigger->process(metricId, PeopleTypeID, CombineObjectTypeID, id, regionId);
        return;
    }
    const short type = PeopleTypeID;
    const int combine = CombineObjectTypeID;
    PeopleTypeID = 2;
    setCombineObjectTypeIDDigit(1, 2);
    event.trigger->process(metricId, PeopleTypeID, CombineObjectTypeID, id, regionId);
    PeopleTypeID = type;
    CombineObjectTypeID = combine;
    event.saveAsStaff = false;
}

int People3d::getCombineObjectTypeIDDigit(int n) const
{
    const double shifted = std::floor(static_cast<double>(CombineObjectTypeID) / std::pow(10.0, n));
    return static_cast<int>(std::fmod(shifted, 10.0));
}

void People3d::setCombineObjectTypeIDDigit(int n, int value)
{
    const double change = static_cast<double>(value - getCombineObjectTypeIDDigit(n)) * std::pow(10.0, n);
    CombineObjectTypeID = static_cast<int>(static_cast<double>(CombineObjectTypeID) + change);
}

tckCmn::humanPoint People3d::filterPoint(float x, float y, float height, bool withRects) const
{
    tckCmn::humanPoint point;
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
    kalman.transitionMatrix.at<float>(0, 3) = dt;
    kalman.transitionMatrix.at<float>(1, 4) = dt;
    kalman.transitionMatrix.at<float>(2, 5) = dt;
    const cv::Mat predicted = kalman.predict();
    appendToTrace(predictedTrace, filterPoint(predicted.at<float>(0), predicted.at<float>(1), predicted.at<float>(2), true));
}

void People3d::move(float& dt, const tckCmn::humanPoint* point)
{
    if (edgeHoldFrames > 0)
        --edgeHoldFrames;

    tckCmn::humanPoint used;
    if (point != nullptr) {
        missedNow = false;
        ++matchedFrames;
        trackedTime += dt;
        if (missedFrames != 0)
            --missedFrames;
        countHumanScore(*point);
        used = *point;
    } else {
        ++missedFrames;
        missedNow = true;
        missingTime += dt;
        used = missedFrames < 3 ? predictedTrace.back() : path.back();
    }

    const cv::Mat measurement = (cv::Mat_<float>(3, 1) << used.position.x, used.position.y, used.height);
    lastStep = std::sqrt(path.back().distance3dPlanarSq(used));
    if (measuringMove)
        movedDistance += lastStep;
    appendToPath(used);

    const cv::Mat corrected = kalman.correct(measurement);
    appendToTrace(correctedTrace, filterPoint(corrected.at<float>(0), corrected.at<float>(1), corrected.at<float>(2), false));
}

}
