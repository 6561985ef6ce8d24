#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace ThreeDCalculation {

// The half-extent (metres) of the floor seen at the given distance by a lens
// with the given fields of view (degrees).
cv::Size2f getCoverageBasedOnCamereDistanceAngle(double fovX, double fovY, float distance);

// The camera geometry of the working image: fields of view, principal point,
// the region where disparities exist, and the conversions between image
// pixels and floor positions in metres. One object is shared by pointer
// between the camera control, the rectifier, the analyzers, trackers and
// counters; reCalculateCamera rewrites it in place without a lock (the
// rectifier does so on the analysis worker, at its first calibrated frame and
// after every new calibration), so whatever is laid out from the geometry
// keeps the version it used and lays itself out again when it changes.
class Camera {
public:
    // fovRatio is the field-of-view index divided by 10 (index 10 gives 1.0).
    Camera(const cv::Mat& intrinsic, int numberOfDisparities, int blockSize, float fovRatio, cv::Point principalPoint,
           cv::Size imageSize);
    // The same with the arguments in the order of reCalculateCamera.
    Camera(const cv::Mat& intrinsic, int numberOfDisparities, int blockSize, cv::Point principalPoint,
           cv::Size imageSize, float fovRatio);

    // Takes new values; the fields of view come from the intrinsic matrix
    // when it is not empty and keep their values otherwise. blockSize keeps
    // the constructor's value, but the valid region uses the one given here.
    // Gives the geometry a new version.
    void reCalculateCamera(const cv::Mat& intrinsic, int numberOfDisparities, int blockSize, cv::Point principalPoint,
                           cv::Size imageSize, float fovRatio);

    // Never 0 and never the same for two calculations, of this camera or of
    // any other, so it also tells one camera object from another.
    std::uint64_t getVersion() const { return version.load(std::memory_order_acquire); }

    // Lens class by horizontal field of view: 0 below 69 degrees, 1 below
    // 104, 2 below 112, 3 otherwise.
    int getLenType() const;

    cv::Size2f generateCameraHalfCoverage(const float& distance) const;
    cv::Rect2f generateCameraFullCoverage(const cv::Size2f& halfCoverage) const;

    // Floor position (metres) of a pixel given as its offset from the
    // principal point in units of half the valid region; points left of or
    // above the principal point get negative coordinates.
    cv::Point2f convertRatioPixelToRealPoint(float ratioX, float ratioY, float distance) const;
    std::vector<cv::Point2f> convertTwoDPointListIntoThreePointList(const std::vector<cv::Point>& points,
                                                                    const float& distance) const;
    // Floor-image pixel of a floor position; (-1, -1) when the half coverage
    // has a zero side or the position cannot be placed.
    cv::Point convertRealPointToFloorPixelPoint(cv::Size2f halfCoverage, cv::Point2f realPoint) const;

    double fovX = 0.0;
    double fovY = 0.0;
    int numberOfDisparities = 0;
    int blockSize = 0;
    cv::Point principalPoint;
    cv::Size imageSize;
    cv::Rect validRegion;
    float fovRatio = 1.0f;

private:
    std::atomic<std::uint64_t> version{0};
};

}
