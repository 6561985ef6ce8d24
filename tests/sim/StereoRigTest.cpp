/*
 * Tests StereoRig, the camera model behind the simulator. It writes the calibration XML and fov
 * file, builds raw camera matrices and per-pixel ray maps, and refuses settings it cannot model.
 * The calibration test reads the file back with cv::FileStorage and relates its matrices to
 * rawCameraMatrix and to the Q of a parallel rig. The ray test sends each ray back through
 * OpenCV's fisheye projectPoints.
 */
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include <fstream>
#include <sstream>

#include "sim/StereoRig.h"
#include "tests/support/TempRoot.h"

using stereoSim::StereoRig;

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}

TEST(StereoRigTest, CalibrationFileHoldsEveryFovSetWithTheExpectedNodesAndShapes)
{
    testsupport::TempRoot root;
    StereoRig::Settings settings;
    settings.baseline = 0.1;
    settings.distortion = cv::Vec4d(0.01, -0.002, 0, 0);
    const StereoRig rig(settings);
    const std::string path = root.path() + "/scaled rectification parameter.xml";
    // Two fov sets, 10 and 12, are written with a camera offset of 0.005.
    rig.writeCalibrationFile(path, {10, 12}, 0.005);

    cv::FileStorage fs(path, cv::FileStorage::READ);
    ASSERT_TRUE(fs.isOpened());
    struct Node {
        std::string base;
        int rows, cols;
    };
    const std::vector<Node> nodes = {
        {"scaled_Q", 4, 4},
        {"scaled_left_intrinsic", 3, 3},
        {"left_distortion", 4, 1},
        {"scaled_left_R_rect", 3, 3},
        {"scaled_left_intrinsic_rect", 3, 4},
        {"scaled_right_intrinsic", 3, 3},
        {"right_distortion", 4, 1},
        {"scaled_right_R_rect", 3, 3},
        {"scaled_right_intrinsic_rect", 3, 4},
    };
    // Each node is checked under its plain name and with the _12 suffix. Index 10 appears only
    // under the plain names.
    for (const std::string suffix : {"", "_12"})
        for (const Node& n : nodes) {
            const std::string name = n.base + suffix;
            ASSERT_FALSE(fs[name].empty()) << name;
            cv::Mat m;
            fs[name] >> m;
            EXPECT_EQ(CV_64F, m.type()) << name;
            EXPECT_EQ(n.rows, m.rows) << name;
            EXPECT_EQ(n.cols, m.cols) << name;
        }
    EXPECT_TRUE(fs["scaled_Q_10"].empty()) << "index 10 uses the plain names only";
    EXPECT_TRUE(fs["scaled_Q_11"].empty());
    // The offset is read back as a float, hence the 1e-7 tolerance.
    EXPECT_NEAR(0.005, static_cast<float>(fs["camera_offset"]), 1e-7);

    // The file's camera matrix, doubled with (2,2) kept 1, is the one a 320 x 240
    // raw half is rendered with; the distortion is written as given.
    cv::Mat K, D, Q, P1, P2, P1at12, R1;
    fs["scaled_left_intrinsic"] >> K;
    fs["left_distortion"] >> D;
    fs["scaled_Q"] >> Q;
    fs["scaled_left_intrinsic_rect"] >> P1;
    fs["scaled_right_intrinsic_rect"] >> P2;
    fs["scaled_left_intrinsic_rect_12"] >> P1at12;
    fs["scaled_left_R_rect"] >> R1;
    cv::Mat doubled = K * 2;
    doubled.at<double>(2, 2) = 1.0;
    EXPECT_LT(cv::norm(doubled, cv::Mat(rig.rawCameraMatrix(240)), cv::NORM_INF), 1e-9);
    EXPECT_DOUBLE_EQ(0.01, D.at<double>(0));
    EXPECT_DOUBLE_EQ(-0.002, D.at<double>(1));
    // Parallel rig: no rectifying rotation, principal point at the grid centre,
    // so the rectifier's principal-point correction leaves Q as it is.
    EXPECT_LT(cv::norm(R1, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 1e-9);
    // For the 160 x 120 grid, Q(0,3) and Q(1,3) are minus the principal point, (−80, −60). Q(2,3)
    // is the rectified focal length, and Q(3,2) is 1 / baseline = 1 / 0.1 = 10.
    EXPECT_NEAR(-80.0, Q.at<double>(0, 3), 1e-6);
    EXPECT_NEAR(-60.0, Q.at<double>(1, 3), 1e-6);
    EXPECT_NEAR(P1.at<double>(0, 0), Q.at<double>(2, 3), 1e-9);
    EXPECT_NEAR(1.0 / 0.1, Q.at<double>(3, 2), 1e-6);
    // The right camera's projection carries the baseline as −f · 0.1 in its fourth column.
    EXPECT_NEAR(-P1.at<double>(0, 0) * 0.1, P2.at<double>(0, 3), 1e-6);
    // A larger index is a wider field of view: focal length scaled by 10 / index.
    EXPECT_NEAR(P1.at<double>(0, 0) * 10.0 / 12.0, P1at12.at<double>(0, 0), 1e-6);
}

TEST(StereoRigTest, FovFileIsTheIndexAndANewline)
{
    testsupport::TempRoot root;
    const std::string path = root.path() + "/fov.txt";
    // Writing again overwrites the file rather than appending to it.
    StereoRig::writeFovFile(path, 12);
    EXPECT_EQ("12\n", readAll(path));
    StereoRig::writeFovFile(path, 0);
    EXPECT_EQ("0\n", readAll(path));
    // A missing parent directory is an error for both writers; they do not create it.
    EXPECT_THROW(StereoRig::writeFovFile(root.path() + "/missing/fov.txt", 10), std::runtime_error);
    EXPECT_THROW(StereoRig().writeCalibrationFile(root.path() + "/missing/c.xml", {10}), std::runtime_error);
}

TEST(StereoRigTest, RaysFollowOpenCvsFisheyeModelAcrossTheFrame)
{
    // Each pixel's ray, projected with OpenCV's own fisheye projection, must
    // land back on the pixel: plain and distorted lenses, plain and crop frames.
    struct Case {
        cv::Vec4d distortion;
        cv::Size size;
        int bandRows, bandTop;
    };
    // The cases are an undistorted 320 x 240 frame, a distorted 960 x 720 frame, and a 1080-row
    // frame whose 720-row band starts at row 180.
    const std::vector<Case> cases = {
        {{0, 0, 0, 0}, {320, 240}, 240, 0},
        {{0.05, -0.01, 0.002, 0}, {960, 720}, 720, 0},
        {{0, 0, 0, 0}, {960, 1080}, 720, 180},
    };
    for (const Case& c : cases) {
        StereoRig::Settings settings;
        settings.distortion = c.distortion;
        const StereoRig rig(settings);
        const cv::Mat rays = rig.rayMap(c.size, c.bandRows, c.bandTop);
        ASSERT_EQ(c.size, rays.size());
        const cv::Matx33d K = rig.rawCameraMatrix(c.bandRows, c.bandTop);
        std::vector<cv::Point3d> points;
        std::vector<cv::Point2d> pixels;
        // A sparse sample every 37 rows and 41 columns is enough to cover the whole frame.
        for (int v = 0; v < c.size.height; v += 37)
            for (int u = 0; u < c.size.width; u += 41) {
                const cv::Vec3f r = rays.at<cv::Vec3f>(v, u);
                // Every ray points forward (z > 0) and has unit length.
                ASSERT_GT(r[2], 0.f) << u << "," << v;
                EXPECT_NEAR(1.0, cv::norm(r), 1e-5);
                points.emplace_back(r[0], r[1], r[2]);
                pixels.emplace_back(u, v);
            }
        std::vector<cv::Point2d> projected;
        // With zero rotation and translation, the fisheye projection must bring each ray back to
        // its own pixel within 0.002 px.
        cv::fisheye::projectPoints(points, projected, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, c.distortion);
        for (size_t i = 0; i < pixels.size(); ++i)
            EXPECT_LT(cv::norm(projected[i] - pixels[i]), 2e-3) << pixels[i];
    }
}

TEST(StereoRigTest, RejectsRigsItCannotModel)
{
    auto make = [](double baseline, double ceiling, double lens, cv::Vec4d k) {
        StereoRig::Settings s;
        s.baseline = baseline;
        s.ceilingHeight = ceiling;
        s.lensDegrees = lens;
        s.distortion = k;
        return StereoRig(s);
    };
    // Refused: zero baseline, negative ceiling, a 180° lens, a distortion term of −2, and fov set
    // 0. The last line is a valid rig near those limits.
    EXPECT_THROW(make(0, 3, 100, {}), std::invalid_argument);
    EXPECT_THROW(make(0.1, -1, 100, {}), std::invalid_argument);
    EXPECT_THROW(make(0.1, 3, 180, {}), std::invalid_argument);
    EXPECT_THROW(make(0.1, 3, 100, {-2, 0, 0, 0}), std::invalid_argument);
    EXPECT_THROW(StereoRig().calibrationSet(0), std::invalid_argument);
    EXPECT_NO_THROW(make(0.1, 2.2, 90, {0.02, 0, 0, 0}));
}
