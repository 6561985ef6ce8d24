/*
 * Models a fixed overhead fisheye stereo pair and produces what the rest of the simulation needs
 * from it. The constructor checks the settings and derives the file-form focal length. Raw camera
 * matrices are built from the 160 x 120 file form, scaled by rows / 120 and shifted down by the
 * band's first row. calibrationSet runs OpenCV's fisheye rectification on two identical cameras
 * offset along x, and the projection and file writers build on that set. rayMap and projectRaw
 * convert between raw pixels and camera-frame rays and points through the same distortion
 * polynomial.
 */
#include "sim/StereoRig.h"

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <fstream>
#include <stdexcept>

namespace stereoSim {

const cv::Size StereoRig::fileSize(160, 120);

namespace {

// Equidistant fisheye distortion theta_d = theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4
// theta^8), evaluated in nested form.
double distortAngle(double theta, const cv::Vec4d& k)
{
    const double t2 = theta * theta;
    return theta * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3]))));
}

// Derivative of distortAngle with respect to theta; a non-positive value means the lens model
// folds back on itself.
double distortSlope(double theta, const cv::Vec4d& k)
{
    const double t2 = theta * theta;
    return 1 + t2 * (3 * k[0] + t2 * (5 * k[1] + t2 * (7 * k[2] + t2 * 9 * k[3])));
}

// Angle from the optical axis of a ray whose distorted angle is thetaD; NaN
// when the lens model has no ray for it below the horizon.
double undistortAngle(double thetaD, const cv::Vec4d& k)
{
    // Kept just below 90 degrees so a ray lying in the image plane counts as having no
    // floor-facing direction.
    constexpr double horizon = CV_PI / 2 - 1e-3;
    // Newton's method seeded with thetaD; with all coefficients zero the first step is already
    // zero and theta equals thetaD.
    double theta = thetaD;
    for (int i = 0; i < 30; ++i) {
        const double slope = distortSlope(theta, k);
        // A flat or falling curve has no unique inverse here, and dividing by it would blow up.
        if (slope <= 0)
            return std::nan("");
        const double step = (distortAngle(theta, k) - thetaD) / slope;
        theta -= step;
        if (std::abs(step) < 1e-12)
            break;
    }
    // Written with ! so a NaN theta is rejected too; the residual test also drops runs that did
    // not converge within 30 steps.
    if (!(theta >= 0 && theta < horizon) || std::abs(distortAngle(theta, k) - thetaD) > 1e-9)
        return std::nan("");
    return theta;
}

}

StereoRig::StereoRig() : StereoRig(Settings()) {}

StereoRig::StereoRig(const Settings& s) : settings(s)
{
    // The negated comparisons also reject NaN settings.
    if (!(s.baseline > 0) || !(s.ceilingHeight > 0))
        throw std::invalid_argument("stereo rig: baseline and ceiling height must be positive");
    if (!(s.lensDegrees > 10 && s.lensDegrees < 180))
        throw std::invalid_argument("stereo rig: lens field of view must lie between 10 and 180 degrees");
    // Half the horizontal field of view in radians: 100 degrees gives about 0.8727.
    const double halfAngle = s.lensDegrees * CV_PI / 360.0;
    const double distorted = distortAngle(halfAngle, s.distortion);
    if (!(distorted > 0) || !(distortSlope(halfAngle, s.distortion) > 0))
        throw std::invalid_argument("stereo rig: the distortion folds the lens model inside its field of view");
    // Chosen so the half-angle ray lands on the image edge, 80 pixels from the centre; with 100
    // degrees and no distortion the focal length is 80 / 0.8727, about 91.7 pixels.
    fileFocal = fileSize.width / 2.0 / distorted;
}

cv::Matx33d StereoRig::rawCameraMatrix(int rows, int bandTop) const
{
    // Only the rows set the scale, so a 4:3 band of 240 rows doubles every entry; bandTop moves
    // only the principal point's row.
    const double s = static_cast<double>(rows) / fileSize.height;
    return cv::Matx33d(fileFocal * s, 0, fileSize.width / 2.0 * s,
                       0, fileFocal * s, fileSize.height / 2.0 * s + bandTop,
                       0, 0, 1);
}

cv::Mat StereoRig::distortionCoefficients() const
{
    return (cv::Mat_<double>(4, 1) << settings.distortion[0], settings.distortion[1],
            settings.distortion[2], settings.distortion[3]);
}

StereoRig::CalibrationSet StereoRig::calibrationSet(int fovIndex) const
{
    // The index is passed to OpenCV as fov_scale = index / 10, so zero or a negative value is
    // refused.
    if (fovIndex <= 0)
        throw std::invalid_argument("stereo rig: field-of-view index must be positive");
    CalibrationSet set;
    const cv::Mat K(rawCameraMatrix(fileSize.height));
    set.leftIntrinsic = K.clone();
    set.rightIntrinsic = K.clone();
    set.leftDistortion = distortionCoefficients();
    set.rightDistortion = distortionCoefficients();
    // The right camera sits at +baseline on x: a left-frame point X maps to X - (baseline, 0, 0).
    const cv::Matx33d R = cv::Matx33d::eye();
    const cv::Vec3d T(-settings.baseline, 0, 0);
    // CALIB_ZERO_DISPARITY lines up both principal points, and balance 0 is used; index 10 keeps
    // OpenCV's own focal length, while a larger index shrinks it and widens the view.
    cv::fisheye::stereoRectify(set.leftIntrinsic, set.leftDistortion, set.rightIntrinsic, set.rightDistortion,
                               fileSize, R, T, set.leftRrect, set.rightRrect, set.leftIntrinsicRect,
                               set.rightIntrinsicRect, set.Q, cv::CALIB_ZERO_DISPARITY, fileSize, 0.0,
                               fovIndex / 10.0);
    // Every output is forced to double, so later conversions to Matx types and the written file
    // always see CV_64F.
    for (cv::Mat* m : {&set.leftRrect, &set.rightRrect, &set.leftIntrinsicRect, &set.rightIntrinsicRect, &set.Q})
        m->convertTo(*m, CV_64F);
    return set;
}

cv::Matx34d StereoRig::workingProjection(int fovIndex, const cv::Size& working) const
{
    // Scaling the whole 3 x 4 matrix also scales its last row, so element (2,2) is put back to 1
    // afterwards; a 320 x 240 working size doubles the focal lengths and centre.
    cv::Matx34d P = calibrationSet(fovIndex).leftIntrinsicRect;
    P *= static_cast<double>(working.height) / fileSize.height;
    P(2, 2) = 1.0;
    return P;
}

cv::Vec3d StereoRig::cameraCentre(bool right) const
{
    return right ? cv::Vec3d(settings.baseline, 0, 0) : cv::Vec3d(0, 0, 0);
}

cv::Mat StereoRig::rayMap(const cv::Size& imageSize, int bandRows, int bandTop) const
{
    const cv::Matx33d K = rawCameraMatrix(bandRows, bandTop);
    const cv::Vec4d k = settings.distortion;
    cv::Mat rays(imageSize, CV_32FC3);
    for (int v = 0; v < imageSize.height; ++v) {
        auto* row = rays.ptr<cv::Vec3f>(v);
        for (int u = 0; u < imageSize.width; ++u) {
            // Normalised distorted coordinates; their radius is the distorted angle from the
            // optical axis.
            const double a = (u - K(0, 2)) / K(0, 0);
            const double b = (v - K(1, 2)) / K(1, 1);
            const double thetaD = std::hypot(a, b);
            if (thetaD < 1e-12) {
                // The principal point looks straight down the axis, and this also avoids dividing
                // by a zero thetaD.
                row[u] = cv::Vec3f(0, 0, 1);
                continue;
            }
            const double theta = undistortAngle(thetaD, k);
            if (std::isnan(theta)) {
                row[u] = cv::Vec3f(0, 0, 0);
                continue;
            }
            // Rescales (a, b) from the distorted radius to sin(theta), which gives a unit ray
            // together with cos(theta).
            const double s = std::sin(theta) / thetaD;
            row[u] = cv::Vec3f(static_cast<float>(a * s), static_cast<float>(b * s),
                               static_cast<float>(std::cos(theta)));
        }
    }
    return rays;
}

cv::Point2d StereoRig::projectRaw(const cv::Vec3d& point, bool right, int bandRows, int bandTop) const
{
    // Both cameras share one orientation, so moving the point into a camera's frame only needs the
    // centre subtracted.
    const cv::Vec3d local = point - cameraCentre(right);
    std::vector<cv::Point3d> in{cv::Point3d(local[0], local[1], local[2])};
    std::vector<cv::Point2d> out;
    // Rotation and translation are zero because the point is already relative to the chosen
    // camera.
    cv::fisheye::projectPoints(in, out, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0),
                               rawCameraMatrix(bandRows, bandTop), settings.distortion);
    return out.front();
}

cv::Point2d StereoRig::projectWorking(const cv::Vec3d& point, int fovIndex, const cv::Size& working) const
{
    const cv::Matx34d P = workingProjection(fovIndex, working);
    const cv::Vec3d p = P * cv::Vec4d(point[0], point[1], point[2], 1.0);
    // Divides by the homogeneous third component, which is the point's depth along the rectified
    // axis.
    return {p[0] / p[2], p[1] / p[2]};
}

std::string StereoRig::nodeName(const std::string& base, int fovIndex)
{
    return fovIndex == 10 ? base : base + "_" + std::to_string(fovIndex);
}

void StereoRig::writeCalibrationFile(const std::string& path, const std::vector<int>& fovIndexes,
                                     double cameraOffset) const
{
    // The storage format follows the file extension, as usual for cv::FileStorage.
    cv::FileStorage fs(path, cv::FileStorage::WRITE);
    if (!fs.isOpened())
        throw std::runtime_error("cannot write calibration file " + path);
    for (int index : fovIndexes) {
        // Each index runs the full rectification again; every index gets its own set of nine
        // entries.
        const CalibrationSet set = calibrationSet(index);
        fs << nodeName("scaled_Q", index) << set.Q;
        fs << nodeName("scaled_left_intrinsic", index) << set.leftIntrinsic;
        fs << nodeName("left_distortion", index) << set.leftDistortion;
        fs << nodeName("scaled_left_R_rect", index) << set.leftRrect;
        fs << nodeName("scaled_left_intrinsic_rect", index) << set.leftIntrinsicRect;
        fs << nodeName("scaled_right_intrinsic", index) << set.rightIntrinsic;
        fs << nodeName("right_distortion", index) << set.rightDistortion;
        fs << nodeName("scaled_right_R_rect", index) << set.rightRrect;
        fs << nodeName("scaled_right_intrinsic_rect", index) << set.rightIntrinsicRect;
    }
    // Written once for the whole file and stored as float.
    fs << "camera_offset" << static_cast<float>(cameraOffset);
    fs.release();
}

void StereoRig::writeFovFile(const std::string& path, int fovIndex)
{
    std::ofstream out(path, std::ios::trunc);
    out << fovIndex << "\n";
    out.close();
    // Checked after close, so a failure to open, write or flush all end in the exception.
    if (!out)
        throw std::runtime_error("cannot write field-of-view file " + path);
}

}
