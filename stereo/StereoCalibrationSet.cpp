/*
 * Loads, stores and checks one stereo calibration of nine 64-bit matrices. nodeNames turns a
 * field-of-view index into node names, readFile pulls those nodes from a calibration file and
 * doubles the two camera matrices, and readParams takes the same nine from a parameter group
 * unchanged. writeParams pushes them to the parameter store, and problem reports the first matrix
 * that cannot drive a rectification.
 */
#include "stereo/StereoCalibrationSet.h"

#include <stdexcept>

#include "params/BasicParam.h"

// Position fixes each node's slot: NodeIndex below names the same positions, so reordering one
// without the other makes readFile load, say, a distortion into a rotation.
const std::array<const char*, 9> StereoCalibrationSet::baseNames = {
    "scaled_Q",           "scaled_left_intrinsic",  "left_distortion",
    "scaled_left_R_rect", "scaled_left_intrinsic_rect", "scaled_right_intrinsic",
    "right_distortion",   "scaled_right_R_rect",    "scaled_right_intrinsic_rect",
};

namespace {

enum NodeIndex { nodeQ, nodeLeftK, nodeLeftD, nodeLeftR, nodeLeftP, nodeRightK, nodeRightD, nodeRightR, nodeRightP };

// A missing node gives an empty matrix and an unparsable one throws; both end as one runtime_error
// naming the node. Converting to 64-bit float lets integer nodes pass problem's depth check.
cv::Mat readMatrix(const cv::FileStorage& file, const std::string& name)
{
    cv::Mat matrix;
    try {
        file[name] >> matrix;
    } catch (const cv::Exception&) {
        matrix.release();
    }
    if (matrix.empty())
        throw std::runtime_error("node " + name + " is not a matrix");
    matrix.convertTo(matrix, CV_64F);
    return matrix;
}

// The reference-size camera matrix of a 160 x 120 one.
cv::Mat doubled(const cv::Mat& fileForm)
{
    // Scaling by two doubles focal lengths and principal point (fx 100, cx 80 become 200, 160) but
    // also turns the homogeneous 1 into 2, which the next line restores.
    cv::Mat matrix = fileForm * 2.0;
    if (matrix.rows > 2 && matrix.cols > 2)
        matrix.at<double>(2, 2) = 1.0;
    return matrix;
}

std::string shape(const cv::Mat& matrix)
{
    return std::to_string(matrix.rows) + " x " + std::to_string(matrix.cols);
}

bool isShape(const cv::Mat& matrix, int rows, int cols)
{
    return matrix.rows == rows && matrix.cols == cols && matrix.channels() == 1;
}

}

StereoCalibrationSet::NodeNames StereoCalibrationSet::nodeNames(int fovIndex)
{
    NodeNames names;
    // Only 10 keeps the bare names; any other value, negative included, is appended, so -1 gives
    // "scaled_Q_-1".
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = fovIndex == 10 ? std::string(baseNames[i]) : baseNames[i] + ("_" + std::to_string(fovIndex));
    return names;
}

void StereoCalibrationSet::readFile(const cv::FileStorage& file, const NodeNames& names)
{
    // Members are overwritten node by node, but the camera matrices change only after all nine
    // reads succeed, so after a throw they can still hold the previous set.
    Q = readMatrix(file, names[nodeQ]);
    leftFileIntrinsic = readMatrix(file, names[nodeLeftK]);
    rightFileIntrinsic = readMatrix(file, names[nodeRightK]);
    leftDistortion = readMatrix(file, names[nodeLeftD]);
    rightDistortion = readMatrix(file, names[nodeRightD]);
    leftRrect = readMatrix(file, names[nodeLeftR]);
    rightRrect = readMatrix(file, names[nodeRightR]);
    leftIntrinsicRect = readMatrix(file, names[nodeLeftP]);
    rightIntrinsicRect = readMatrix(file, names[nodeRightP]);
    leftIntrinsic = doubled(leftFileIntrinsic);
    rightIntrinsic = doubled(rightFileIntrinsic);
}

void StereoCalibrationSet::readParams(const sqlDatabase::ParamTableElement::CalibrationParam& group)
{
    auto copy = [](const cv::Mat& source) {
        cv::Mat matrix;
        source.convertTo(matrix, CV_64F);
        return matrix;
    };
    // No doubling here, and the file forms keep whatever they held.
    leftIntrinsic = copy(group.getLeftIntrinsic());
    rightIntrinsic = copy(group.getRightIntrinsic());
    leftDistortion = copy(group.getLeftDistortion());
    rightDistortion = copy(group.getRightDistortion());
    leftRrect = copy(group.getScaledLeftRrect());
    leftIntrinsicRect = copy(group.getScaledLeftIntrinsicRect());
    rightRrect = copy(group.getScaledRightRrect());
    rightIntrinsicRect = copy(group.getScaledRightIntrinsicRect());
    Q = copy(group.getQ());
}

void StereoCalibrationSet::writeParams() const
{
    using sqlDatabase::ParamTableElement::BasicParam;
    // The file forms are not written.
    BasicParam::set(leftIntrinsic, "leftIntrinsic");
    BasicParam::set(rightIntrinsic, "rightIntrinsic");
    BasicParam::set(leftDistortion, "leftDistortion");
    BasicParam::set(rightDistortion, "rightDistortion");
    BasicParam::set(leftRrect, "scaledLeftRrect");
    BasicParam::set(leftIntrinsicRect, "scaledLeftIntrinsicRect");
    BasicParam::set(rightRrect, "scaledRightRrect");
    BasicParam::set(rightIntrinsicRect, "scaledRightIntrinsicRect");
    BasicParam::set(Q, "Q");
}

std::string StereoCalibrationSet::problem() const
{
    struct Check {
        const char* name;
        const cv::Mat& matrix;
        int kind;  // 0 camera matrix or rotation, 1 distortion, 2 projection, 3 Q
    };
    // Checked in this order; one call reports at most one problem.
    const Check checks[] = {
        {"left camera matrix", leftIntrinsic, 0},  {"right camera matrix", rightIntrinsic, 0},
        {"left distortion", leftDistortion, 1},    {"right distortion", rightDistortion, 1},
        {"left rotation", leftRrect, 0},           {"right rotation", rightRrect, 0},
        {"left projection", leftIntrinsicRect, 2}, {"right projection", rightIntrinsicRect, 2},
        {"Q", Q, 3},
    };
    for (const Check& c : checks) {
        const cv::Mat& m = c.matrix;
        bool fits = false;
        const char* expected = "";
        switch (c.kind) {
        case 0:
            fits = isShape(m, 3, 3);
            expected = "expected 3 x 3";
            break;
        case 1:
            // Accepts 4 x 1 or 1 x 4; a 5 x 1 vector fails.
            fits = m.total() == 4 && m.channels() == 1 && (m.rows == 1 || m.cols == 1);
            expected = "expected 4 coefficients";
            break;
        case 2:
            fits = isShape(m, 3, 3) || isShape(m, 3, 4);
            expected = "expected 3 x 4";
            break;
        default:
            fits = isShape(m, 4, 4);
            expected = "expected 4 x 4";
            break;
        }
        if (!fits)
            return std::string(c.name) + " is " + shape(m) + ", " + expected;
        // Depth is tested before the at<double> and determinant calls below; checkRange rejects
        // NaN and infinities.
        if (m.depth() != CV_64F || !cv::checkRange(m))
            return std::string(c.name) + " holds a value that is not a finite number";
        // Shapes alone pass an all-zero set, which rectifies to nothing.
        bool degenerate = false;
        switch (c.kind) {
        case 0:
            // Only an exact zero counts; a nearly singular matrix passes.
            degenerate = cv::determinant(m) == 0.0;
            break;
        case 2:
            degenerate = m.at<double>(0, 0) == 0.0 || m.at<double>(1, 1) == 0.0;
            break;
        case 3:
            // In OpenCV's Q layout (2,3) holds the focal length and (3,2) comes from the baseline.
            degenerate = m.at<double>(2, 3) == 0.0 || m.at<double>(3, 2) == 0.0;
            break;
        default:
            break;
        }
        if (degenerate)
            return std::string(c.name) + (c.kind == 0 ? " is singular" : " has no focal length or baseline");
    }
    return {};
}
