#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace stereoSim {

// A known overhead stereo rig: two identical fisheye cameras (OpenCV's
// equidistant model with four distortion coefficients), optical axes parallel
// and pointing straight down, the right camera `baseline` metres to the right
// of the left one along the image x axis, both `ceilingHeight` metres above a
// flat floor.
//
// Coordinates: everything is in the left camera's frame, in metres: x along
// the image columns, y along the image rows, z along the optical axis (down).
// The floor is the plane z = ceilingHeight; a floor position (x, y) is the
// point straight below the left camera offset by x and y. This is the frame of
// the 3-D point image that rectification with this rig's calibration yields.
//
// The calibration is kept in the form the calibration file stores: camera
// matrices at 160 x 120 (the "scaled_" form), projections and Q at 160 x 120.
// A raw camera image of h rows uses the camera matrix scaled by h / 120,
// element (2,2) kept 1, exactly as the rectifier scales it.
class StereoRig {
public:
    struct Settings {
        double baseline = 0.15;            // metres between the optical centres
        double ceilingHeight = 3.0;        // camera height above the floor, metres
        double lensDegrees = 100.0;        // horizontal field of view of the raw 4:3 image
        cv::Vec4d distortion{0, 0, 0, 0};  // fisheye k1..k4 (0: pure equidistant)
    };

    // One calibration set in file form.
    struct CalibrationSet {
        cv::Mat leftIntrinsic, rightIntrinsic;    // 3 x 3, at 160 x 120
        cv::Mat leftDistortion, rightDistortion;  // 4 x 1
        cv::Mat leftRrect, rightRrect;            // 3 x 3
        cv::Mat leftIntrinsicRect, rightIntrinsicRect;  // 3 x 4, at 160 x 120
        cv::Mat Q;                                // 4 x 4, at 160 x 120
    };

    static const cv::Size fileSize;  // 160 x 120

    StereoRig();
    explicit StereoRig(const Settings& settings);

    const Settings& getSettings() const { return settings; }
    double getBaseline() const { return settings.baseline; }
    double getCeilingHeight() const { return settings.ceilingHeight; }
    // Focal length of the raw lens in pixels of the 160 x 120 file form.
    double getFileFocal() const { return fileFocal; }

    // Camera matrix of a raw camera image with `rows` rows of calibrated band
    // starting at row `bandTop` of the delivered image.
    cv::Matx33d rawCameraMatrix(int rows, int bandTop = 0) const;
    cv::Mat distortionCoefficients() const;  // 4 x 1, CV_64F

    // The rectified set for a field-of-view index: the new focal length is the
    // one OpenCV's fisheye rectification picks, divided by (index / 10).
    CalibrationSet calibrationSet(int fovIndex) const;
    // The rectified left projection at a working size (P1 scaled by rows / 120).
    cv::Matx34d workingProjection(int fovIndex, const cv::Size& working) const;

    // Optical centre of a camera in the left camera's frame.
    cv::Vec3d cameraCentre(bool right) const;

    // Unit viewing rays, in camera coordinates, of every pixel of a raw image
    // of the given size (CV_32FC3). `bandTop` is the first row of the
    // calibrated band (non-zero for the taller crop frames). Pixels whose ray
    // points at or above the horizon get (0, 0, 0).
    cv::Mat rayMap(const cv::Size& imageSize, int bandRows, int bandTop) const;

    // Pixel of a point (left camera frame) in a raw camera image.
    cv::Point2d projectRaw(const cv::Vec3d& point, bool right, int bandRows, int bandTop) const;
    // Pixel of a point in the rectified left image at a working size.
    cv::Point2d projectWorking(const cv::Vec3d& point, int fovIndex, const cv::Size& working) const;

    // Writes the calibration file: one full set per index (index 10 with the
    // plain node names, the others with "_" and the index appended) and the
    // camera offset entry. Throws std::runtime_error when it cannot be written.
    void writeCalibrationFile(const std::string& path, const std::vector<int>& fovIndexes,
                              double cameraOffset = 0.0) const;
    // Writes the one-line field-of-view file ("<index>\n").
    static void writeFovFile(const std::string& path, int fovIndex);

    // Node name of a calibration entry for a field-of-view index.
    static std::string nodeName(const std::string& base, int fovIndex);

private:
    Settings settings;
    double fileFocal;
};

}
