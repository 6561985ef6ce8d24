/*
 * Checks how StereoCalibrationSet names its file nodes, reads nine calibration matrices from an
 * OpenCV FileStorage, and reports problems through problem(). goodSet() is the known-good
 * baseline. One test writes it under nodeNames(10) and reads it back with readFile. The other
 * changes one matrix at a time and compares problem()'s message. readFile takes the names by
 * position, so names[i] must stay paired with the same matrix as in nodeNames' order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "stereo/StereoCalibrationSet.h"
#include "tests/support/TempRoot.h"

namespace {

// Builds a set that problem() accepts: equal 3 x 3 camera matrices, four zero coefficients,
// identity rotations, 3 x 4 projections and a 4 x 4 Q. The right projection's -9 is -60 × 0.15 and
// Q(3,2) = 6.67 ≈ 1 / 0.15, so both carry one nonzero baseline.
StereoCalibrationSet goodSet()
{
    StereoCalibrationSet set;
    set.leftIntrinsic = (cv::Mat_<double>(3, 3) << 200, 0, 160, 0, 200, 120, 0, 0, 1);
    set.rightIntrinsic = set.leftIntrinsic.clone();
    set.leftDistortion = cv::Mat::zeros(4, 1, CV_64F);
    set.rightDistortion = cv::Mat::zeros(4, 1, CV_64F);
    set.leftRrect = cv::Mat::eye(3, 3, CV_64F);
    set.rightRrect = cv::Mat::eye(3, 3, CV_64F);
    set.leftIntrinsicRect = (cv::Mat_<double>(3, 4) << 60, 0, 80, 0, 0, 60, 60, 0, 0, 0, 1, 0);
    set.rightIntrinsicRect = (cv::Mat_<double>(3, 4) << 60, 0, 80, -9, 0, 60, 60, 0, 0, 0, 1, 0);
    set.Q = (cv::Mat_<double>(4, 4) << 1, 0, 0, -80, 0, 1, 0, -60, 0, 0, 0, 60, 0, 0, 6.67, 0);
    return set;
}

}

// Index 10 yields the bare names, while 12 appends "_12", so "scaled_Q" becomes "scaled_Q_12". The
// order checked here, with Q first, is the order readFile expects.
TEST(StereoCalibrationSetTest, NodeNamesCarryTheLensIndexExceptForTen)
{
    const auto plain = StereoCalibrationSet::nodeNames(10);
    const auto twelve = StereoCalibrationSet::nodeNames(12);
    const std::array<std::string, 9> expected = {
        "scaled_Q",           "scaled_left_intrinsic",      "left_distortion",
        "scaled_left_R_rect", "scaled_left_intrinsic_rect", "scaled_right_intrinsic",
        "right_distortion",   "scaled_right_R_rect",        "scaled_right_intrinsic_rect"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i], plain[i]);
        EXPECT_EQ(expected[i] + "_12", twelve[i]);
    }
}

TEST(StereoCalibrationSetTest, FileCameraMatricesAreDoubledAndEverythingBecomesDouble)
{
    testsupport::TempRoot root;
    const std::string path = root.path() + "/calibration.xml";
    const cv::Mat fileK = (cv::Mat_<float>(3, 3) << 100, 0, 80, 0, 100, 60, 0, 0, 1);
    const StereoCalibrationSet good = goodSet();
    {
        // The inner scope destroys this writer, so the file is complete on disk before the reader
        // below opens it.
        cv::FileStorage fs(path, cv::FileStorage::WRITE);
        const auto names = StereoCalibrationSet::nodeNames(10);
        cv::Mat qFloat;
        // Q is stored as 32-bit floats so readFile must convert it back to CV_64F; float rounding
        // of 6.67 is why the check below uses EXPECT_NEAR.
        good.Q.convertTo(qFloat, CV_32F);
        fs << names[0] << qFloat << names[1] << fileK << names[2] << good.leftDistortion << names[3] << good.leftRrect
           << names[4] << good.leftIntrinsicRect << names[5] << fileK << names[6] << good.rightDistortion << names[7]
           << good.rightRrect << names[8] << good.rightIntrinsicRect;
        fs << "not_a_matrix" << "text";
    }
    cv::FileStorage fs(path, cv::FileStorage::READ);
    StereoCalibrationSet set;
    set.readFile(fs, StereoCalibrationSet::nodeNames(10));
    // Both file matrices have focal length 100 and centre (80, 60); readFile doubles them to 200,
    // 160 and 120, while leftFileIntrinsic keeps the value read.
    const cv::Mat expected = (cv::Mat_<double>(3, 3) << 200, 0, 160, 0, 200, 120, 0, 0, 1);
    EXPECT_EQ(0, cv::norm(expected, set.leftIntrinsic, cv::NORM_INF));
    EXPECT_EQ(0, cv::norm(expected, set.rightIntrinsic, cv::NORM_INF));
    EXPECT_EQ(CV_64F, set.leftFileIntrinsic.type());
    EXPECT_EQ(100.0, set.leftFileIntrinsic.at<double>(0, 0)) << "the file form is kept as read";
    EXPECT_EQ(CV_64F, set.Q.type());
    EXPECT_NEAR(6.67, set.Q.at<double>(3, 2), 1e-6);
    EXPECT_EQ("", set.problem());

    // names[2] is the left-distortion slot; pointing it at the text node makes readFile throw
    // instead of returning.
    auto names = StereoCalibrationSet::nodeNames(10);
    names[2] = "not_a_matrix";
    StereoCalibrationSet broken;
    EXPECT_ANY_THROW(broken.readFile(fs, names));
}

TEST(StereoCalibrationSetTest, ProblemNamesTheFirstMatrixThatCannotBeUsed)
{
    struct Case {
        const char* what;
        void (*change)(StereoCalibrationSet&);
        std::string problem;
    };
    // An empty message means the set is usable, so a 1 x 4 coefficient row and a square projection
    // are accepted; other cases name the first unusable matrix.
    const Case cases[] = {
        {"complete", [](StereoCalibrationSet&) {}, ""},
        {"row of four coefficients", [](StereoCalibrationSet& s) { s.rightDistortion = cv::Mat::zeros(1, 4, CV_64F); },
         ""},
        {"square projection", [](StereoCalibrationSet& s) { s.leftIntrinsicRect = cv::Mat::eye(3, 3, CV_64F); }, ""},
        {"five coefficients", [](StereoCalibrationSet& s) { s.leftDistortion = cv::Mat::zeros(5, 1, CV_64F); },
         "left distortion is 5 x 1, expected 4 coefficients"},
        {"no right distortion", [](StereoCalibrationSet& s) { s.rightDistortion.release(); },
         "right distortion is 0 x 0, expected 4 coefficients"},
        {"3 x 3 Q", [](StereoCalibrationSet& s) { s.Q = cv::Mat::eye(3, 3, CV_64F); }, "Q is 3 x 3, expected 4 x 4"},
        {"missing camera matrix", [](StereoCalibrationSet& s) { s.leftIntrinsic.release(); },
         "left camera matrix is 0 x 0, expected 3 x 3"},
        {"rotation vector", [](StereoCalibrationSet& s) { s.rightRrect = cv::Mat::zeros(3, 1, CV_64F); },
         "right rotation is 3 x 1, expected 3 x 3"},
        {"short projection", [](StereoCalibrationSet& s) { s.rightIntrinsicRect = cv::Mat::zeros(2, 4, CV_64F); },
         "right projection is 2 x 4, expected 3 x 4"},
        {"not a number", [](StereoCalibrationSet& s) { s.Q.at<double>(2, 3) = std::nan(""); },
         "Q holds a value that is not a finite number"},
        {"all zero",
         [](StereoCalibrationSet& s) {
             // Every shape stays valid and zero is finite, so the first failure is singularity,
             // found in the left camera matrix.
             for (cv::Mat* m : {&s.leftIntrinsic, &s.rightIntrinsic, &s.leftDistortion, &s.rightDistortion,
                                &s.leftRrect, &s.rightRrect, &s.leftIntrinsicRect, &s.rightIntrinsicRect, &s.Q})
                 m->setTo(0.0);
         },
         "left camera matrix is singular"},
        {"zero rotation", [](StereoCalibrationSet& s) { s.rightRrect.setTo(0.0); }, "right rotation is singular"},
        {"projection without focal length", [](StereoCalibrationSet& s) { s.rightIntrinsicRect.at<double>(1, 1) = 0; },
         "right projection has no focal length or baseline"},
        {"Q without baseline", [](StereoCalibrationSet& s) { s.Q.at<double>(3, 2) = 0; },
         "Q has no focal length or baseline"},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps one change from leaking into the next.
        StereoCalibrationSet set = goodSet();
        c.change(set);
        EXPECT_EQ(c.problem, set.problem()) << c.what;
    }
}
