/*
 * Follows one person of the two-dimensional tracker in image pixels. The constructor gives the
 * person a random light color, counts it as matched once with status 1, and sets up the filter so
 * that its state sits on the first point. Each move takes the matched detection, or the last
 * predicted point when there is none. It adds that point to the path, and to the moved distance
 * while measuring, then corrects the filter with it and predicts for the next frame. Both filter
 * results are stored in their traces as pixel-only points.
 */
#include "tracking/People2d.h"

#include <cmath>
#include <cstdlib>
#include <limits>

People2d::People2d(const tckCmn::humanPoint& first, int speed) : tckCmn::People(first)
{
    // Each channel stays in a light band of 180..255, 230..255 and 150..255 in turn; for example,
    // r1 = 1000 gives 180 + 1000 % 76 = 180 + 12 = 192.
    const int r1 = std::rand();
    const int r2 = std::rand();
    const int r3 = std::rand();
    color = {static_cast<unsigned char>(180 + r1 % 76), static_cast<unsigned char>(230 + r2 % 26),
             static_cast<unsigned char>(150 + r3 % 106)};
    matchedFrames = 1;
    status = 1;
    kalmanInit(first, speed);
}

void People2d::kalmanInit(const tckCmn::humanPoint& first, int speed)
{
    const float s = static_cast<float>(speed);
    kalman.init(4, 2, 0, CV_32F);
    // Constant-velocity model with speed as the time step: x' = x + s·vx and y' = y + s·vy, with
    // the rates kept; for example, s = 2 and state (100, 50, 3, -1) predict (106, 48).
    kalman.transitionMatrix = (cv::Mat_<float>(4, 4) << 1, 0, s, 0, 0, 1, 0, s, 0, 0, 1, 0, 0, 0, 0, 1);
    cv::setIdentity(kalman.measurementMatrix);
    cv::setIdentity(kalman.processNoiseCov, cv::Scalar::all(static_cast<double>(0.001F)));
    cv::setIdentity(kalman.measurementNoiseCov, cv::Scalar::all(8.0));
    cv::setIdentity(kalman.errorCovPost, cv::Scalar::all(static_cast<double>(0.3F)));
    kalman.statePost = (cv::Mat_<float>(4, 1) << static_cast<float>(first.pixel.x), static_cast<float>(first.pixel.y),
                        0.0F, 0.0F);
    // The first move corrects before any prediction: it must start from the
    // first point, not from the filter's zero prior (which would pull the
    // person to the image corner and lose it on its second frame).
    kalman.statePost.copyTo(kalman.statePre);
    kalman.errorCovPost.copyTo(kalman.errorCovPre);
}

tckCmn::humanPoint People2d::filterPoint(float x, float y)
{
    tckCmn::humanPoint point;
    // The cast truncates toward zero, so 12.9 gives 12 and -0.5 gives 0.
    point.pixel = {static_cast<int>(x), static_cast<int>(y)};
    point.position = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
    point.height = std::numeric_limits<float>::quiet_NaN();
    return point;
}

void People2d::move(const tckCmn::humanPoint* point)
{
    // On a missed frame the previous prediction is fed back as the measurement, so the filter
    // coasts on its own estimate.
    const tckCmn::humanPoint used = point != nullptr ? *point : predictedTrace.back();
    const cv::Mat measurement =
        (cv::Mat_<float>(2, 1) << static_cast<float>(used.pixel.x), static_cast<float>(used.pixel.y));
    if (measuringMove)
        movedDistance += std::sqrt(path.back().distance2dSq(used));
    appendToPath(used);

    // Correction runs before prediction here, starting from the statePre set at init or by the
    // previous move's predict.
    const cv::Mat corrected = kalman.correct(measurement);
    ++matchedFrames;
    appendToTrace(correctedTrace, filterPoint(corrected.at<float>(0), corrected.at<float>(1)));

    // This prediction is the point a later move without a detection falls back on.
    const cv::Mat predicted = kalman.predict();
    appendToTrace(predictedTrace, filterPoint(predicted.at<float>(0), predicted.at<float>(1)));
}
