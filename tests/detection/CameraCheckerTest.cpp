#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "detection/CameraChecker.h"

namespace {

using TallowickDiagnosis::CameraChecker;

TEST(CameraCheckerTest, SharpnessIsLaplacianVariancePerPixel)
{
    EXPECT_EQ(0.0F, CameraChecker::GetImageSharpness(cv::Mat()));
    EXPECT_EQ(0.0F, CameraChecker::GetImageSharpness(cv::Mat(40, 60, CV_8UC3, cv::Scalar(128, 128, 128))));

    // A checkerboard has a large Laplacian spread; the same pattern on an
    // image twice as wide and high keeps its spread and scores a quarter.
    const auto board = [](int rows, int cols) {
        cv::Mat image(rows, cols, CV_8UC3);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                image.at<cv::Vec3b>(y, x) = ((x / 4 + y / 4) % 2) ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, 0, 0);
        return image;
    };
    const float small = CameraChecker::GetImageSharpness(board(40, 40));
    const float large = CameraChecker::GetImageSharpness(board(80, 80));
    EXPECT_GT(small, 0.0F);
    EXPECT_NEAR(small / 4.0F, large, small * 0.02F);

    cv::Mat blurred;
    cv::GaussianBlur(board(40, 40), blurred, {9, 9}, 3.0);
    EXPECT_LT(CameraChecker::GetImageSharpness(blurred), small);
}

}
