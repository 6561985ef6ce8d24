/*
 * Derives the fields of view from the intrinsic matrix with cv::calibrationMatrixValues and a
 * fixed sensor size. With the principal point and the valid disparity region, they map between
 * pixels and floor positions. Coverage is distance times the tangent of half an angle, and pixels
 * become ratios of half the valid region and back. Each recalculation takes a fresh number from a
 * process-wide counter.
 */
#include "util/ThreeDCalculationCamera.h"

#include <cmath>
#include <limits>

#include <opencv2/calib3d.hpp>

namespace ThreeDCalculation {
namespace {

// The geometry has always used this rounded pi; stored floor positions depend on it.
constexpr float pi = 3.142f;

// The last version given to a calculation of any camera.
std::atomic<std::uint64_t> lastVersion{0};

// The sensor size passed to cv::calibrationMatrixValues.
constexpr double apertureWidth = 0.0036736;
constexpr double apertureHeight = 0.0027384;

// Half the angle (degrees, computed in double) as a single-precision radian value.
float halfAngleRadians(double degrees)
{
    // Example: 90 degrees gives 90 x 3.142 / 180 = 1.571, halved to 0.7855 radians.
    return static_cast<float>(degrees * pi / 180) * 0.5f;
}

// One axis of the floor-to-pixel conversion.
bool floorToPixel(float ratio, int principal, int regionStart, int regionLength, int& pixel)
{
    const float magnitude = std::abs(ratio);
    // A positive ratio scales the span from the principal point to the region's end, a negative
    // one the span back to its start. Example: principal 320, start 64, length 576: ratio 0.5
    // gives 320 + 320 x 0.5 = 480, and ratio -0.5 gives 320 - 256 x 0.5 = 192.
    const float value = ratio > 0
        ? static_cast<float>(principal) + static_cast<float>(regionStart + regionLength - principal) * magnitude
        : static_cast<float>(principal) - static_cast<float>(principal - regionStart) * magnitude;
    // The test is negated so that a NaN value also fails, and the int cast only sees values in
    // range.
    if (!(value > static_cast<float>(std::numeric_limits<int>::min())
          && value < static_cast<float>(std::numeric_limits<int>::max())))
        return false;
    pixel = static_cast<int>(value);
    return true;
}

}

cv::Size2f getCoverageBasedOnCamereDistanceAngle(double fovX, double fovY, float distance)
{
    return cv::Size2f(distance * std::tan(halfAngleRadians(fovX)), distance * std::tan(halfAngleRadians(fovY)));
}

Camera::Camera(const cv::Mat& intrinsic, int numberOfDisparities, int blockSize, float fovRatio,
               cv::Point principalPoint, cv::Size imageSize)
    : numberOfDisparities(numberOfDisparities),
      blockSize(blockSize),
      principalPoint(principalPoint),
      imageSize(imageSize),
      fovRatio(fovRatio)
{
    // The constructor passes its values through reCalculateCamera, which also sets the fields of
    // view, the valid region and the version.
    reCalculateCamera(intrinsic, numberOfDisparities, blockSize, principalPoint, imageSize, fovRatio);
}

Camera::Camera(const cv::Mat& intrinsic, int numberOfDisparities, int blockSize, cv::Point principalPoint,
               cv::Size imageSize, float fovRatio)
    : Camera(intrinsic, numberOfDisparities, blockSize, fovRatio, principalPoint, imageSize)
{
}

void Camera::reCalculateCamera(const cv::Mat& intrinsic, int numberOfDisparities, int blockSize,
                               cv::Point principalPoint, cv::Size imageSize, float fovRatio)
{
    this->principalPoint = principalPoint;
    this->imageSize = imageSize;
    this->fovRatio = fovRatio;
    this->numberOfDisparities = numberOfDisparities;
    // With an empty matrix, fovX and fovY keep their previous values, which are 0 for a new
    // camera.
    if (!intrinsic.empty()) {
        double focalLength = 0.0;
        double aspectRatio = 0.0;
        cv::Point2d opticalCentre;
        cv::calibrationMatrixValues(intrinsic, imageSize, apertureWidth, apertureHeight, fovX, fovY, focalLength,
                                    opticalCentre, aspectRatio);
    }
    // Example: 64 disparities, block 15 and a 640x480 image give x 64, y 7, width 625 and height
    // 465.
    validRegion = cv::Rect(numberOfDisparities, blockSize / 2, imageSize.width - blockSize,
                           imageSize.height - blockSize);
    // fetch_add returns the previous count, so the first calculation in the process gets 1. The
    // release store pairs with the acquire load in getVersion.
    version.store(lastVersion.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
}

int Camera::getLenType() const
{
    if (fovX < 69)
        return 0;
    if (fovX < 104)
        return 1;
    if (fovX < 112)
        return 2;
    return 3;
}

cv::Size2f Camera::generateCameraHalfCoverage(const float& distance) const
{
    return getCoverageBasedOnCamereDistanceAngle(fovX, fovY, distance);
}

cv::Rect2f Camera::generateCameraFullCoverage(const cv::Size2f& halfCoverage) const
{
    const float f = fovRatio;
    const int x0 = validRegion.x;
    const int y0 = validRegion.y;
    // The origin is scaled by the principal point's distance from the region start relative to the
    // image centre's. With the principal point at the centre, x is -f x half width, so the
    // rectangle is centred on 0.
    const float x = -(static_cast<float>(principalPoint.x - x0) * f * halfCoverage.width
                      / static_cast<float>(imageSize.width / 2 - x0));
    const float y = -(static_cast<float>(principalPoint.y - y0) * f * halfCoverage.height
                      / static_cast<float>(imageSize.height / 2 - y0));
    return cv::Rect2f(x, y, 2 * f * halfCoverage.width, 2 * f * halfCoverage.height);
}

cv::Point2f Camera::convertRatioPixelToRealPoint(float ratioX, float ratioY, float distance) const
{
    // k moves the field-of-view ratio halfway towards 1: fovRatio 1.4 gives 1.2.
    const float k = (fovRatio + 1) * 0.5f;
    float x = distance * std::tan(halfAngleRadians(std::abs(ratioX) * fovX * k));
    float y = distance * std::tan(halfAngleRadians(std::abs(ratioY) * fovY * k));
    if (ratioX > 0)
        x = -x;
    if (ratioY > 0)
        y = -y;
    return cv::Point2f(x, y);
}

std::vector<cv::Point2f> Camera::convertTwoDPointListIntoThreePointList(const std::vector<cv::Point>& points,
                                                                        const float& distance) const
{
    const float halfWidth = static_cast<float>(validRegion.width / 2);
    const float halfHeight = static_cast<float>(validRegion.height / 2);
    std::vector<cv::Point2f> result;
    result.reserve(points.size());
    for (const auto& q : points) {
        // The halves use integer division. Example: principal x 320, point x 476 and half width
        // 312 (from 625) give ratio -0.5.
        const float rx = static_cast<float>(principalPoint.x - q.x) / halfWidth;
        const float ry = static_cast<float>(principalPoint.y - q.y) / halfHeight;
        result.push_back(convertRatioPixelToRealPoint(rx, ry, distance));
    }
    return result;
}

cv::Point Camera::convertRealPointToFloorPixelPoint(cv::Size2f halfCoverage, cv::Point2f realPoint) const
{
    const cv::Point unplaced(-1, -1);
    if (halfCoverage.width == 0 || halfCoverage.height == 0)
        return unplaced;
    cv::Point pixel;
    // The position's ratio to the half coverage plays the part of the pixel ratio on each axis.
    if (!floorToPixel(realPoint.x / halfCoverage.width, principalPoint.x, validRegion.x, validRegion.width, pixel.x)
        || !floorToPixel(realPoint.y / halfCoverage.height, principalPoint.y, validRegion.y, validRegion.height,
                         pixel.y))
        return unplaced;
    return pixel;
}

}
