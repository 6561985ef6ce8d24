#pragma once

#include <array>
#include <string>

#include <opencv2/core.hpp>

#include "params/CalibrationParam.h"

// One stereo calibration: both camera matrices and fisheye distortions, both
// rectification rotations and rectified projections, and the
// disparity-to-depth matrix Q, all 64-bit float.
//
// Sizes they refer to: the camera matrices to the reference image 320 x 240
// (the calibration file holds them at 160 x 120; they are doubled on
// reading), the projections and Q to 160 x 120; distortions and rotations to
// no size.
class StereoCalibrationSet {
public:
    // Node base names in the calibration file, in the order Q, left camera
    // matrix, left distortion, left rotation, left projection, right camera
    // matrix, right distortion, right rotation, right projection.
    static const std::array<const char*, 9> baseNames;
    using NodeNames = std::array<std::string, 9>;
    // The node names of a field-of-view index: the base names for index 10,
    // else the base name, "_" and the index ("scaled_Q_12").
    static NodeNames nodeNames(int fovIndex);

    // Reads the nine nodes from an open calibration file and doubles the
    // camera matrices. Throws std::exception when a node cannot be read as a
    // matrix; the object keeps the matrices read before the failure.
    void readFile(const cv::FileStorage& file, const NodeNames& names);
    // Takes copies of the nine matrices of the parameter group.
    void readParams(const sqlDatabase::ParamTableElement::CalibrationParam& group);
    // Writes the nine matrices into the parameter store under their row names
    // (each row changes only when its value differs).
    void writeParams() const;

    // Empty when every matrix has a shape the rectification can use (camera
    // matrices and rotations 3 x 3, four distortion coefficients, projections
    // 3 x 3 or 3 x 4, Q 4 x 4, all finite) and every matrix but the
    // distortions describes a lens (camera matrices and rotations invertible,
    // projections and Q with a focal length, Q with a baseline); otherwise
    // the first problem, e.g. "left distortion is 5 x 1, expected 4
    // coefficients" or "left camera matrix is singular".
    std::string problem() const;

    cv::Mat leftIntrinsic;       // 320 x 240
    cv::Mat rightIntrinsic;      // 320 x 240
    cv::Mat leftFileIntrinsic;   // as read from the file, 160 x 120
    cv::Mat rightFileIntrinsic;  // as read from the file, 160 x 120
    cv::Mat leftDistortion;
    cv::Mat rightDistortion;
    cv::Mat leftRrect;
    cv::Mat rightRrect;
    cv::Mat leftIntrinsicRect;   // 160 x 120
    cv::Mat rightIntrinsicRect;  // 160 x 120
    cv::Mat Q;                   // 160 x 120
};
