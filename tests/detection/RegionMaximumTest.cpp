#include <gtest/gtest.h>

#include "detection/RegionMaximum.h"

namespace {

std::vector<cv::Point> maximaOf(cv::Mat image)
{
    std::vector<cv::Point> maxima{{99, 99}};
    RegionMaximum(image, maxima, 1);
    return maxima;
}

}

TEST(RegionMaximumTest, FindsEachPeakOnceInOrderOfItsFirstPixel)
{
    cv::Mat image = cv::Mat::zeros(10, 12, CV_8UC1);
    image.at<uchar>(6, 2) = 50;  // lower in the image, found second
    image.at<uchar>(2, 9) = 40;
    image.at<uchar>(2, 8) = 20;  // shoulder of the second peak, not a maximum
    EXPECT_EQ(maximaOf(image), (std::vector<cv::Point>{{9, 2}, {2, 6}}));
}

TEST(RegionMaximumTest, PlateauGivesItsTruncatedCentroid)
{
    cv::Mat image = cv::Mat::zeros(8, 8, CV_8UC1);
    image.at<uchar>(3, 3) = 80;
    image.at<uchar>(3, 4) = 80;  // centroid (3.5, 3) truncates to (3, 3)
    image.at<uchar>(4, 4) = 80;  // with it (3.67, 3.33): still (3, 3)
    EXPECT_EQ(maximaOf(image), (std::vector<cv::Point>{{3, 3}}));
}

TEST(RegionMaximumTest, PlateauReachingAnEqualPixelOutsideTheSearchAreaIsDropped)
{
    // The plateau runs into the one-pixel border, where no candidate is
    // taken: the border pixel of the same value is not marked and removes
    // the whole plateau.
    cv::Mat image = cv::Mat::zeros(6, 8, CV_8UC1);
    image.row(2).colRange(0, 4).setTo(70);
    EXPECT_TRUE(maximaOf(image).empty());

    // Entirely inside, the same plateau survives.
    image.setTo(0);
    image.row(2).colRange(1, 4).setTo(70);
    EXPECT_EQ(maximaOf(image), (std::vector<cv::Point>{{2, 2}}));
}

TEST(RegionMaximumTest, PlateauBesideAnEqualSlopePixelIsDropped)
{
    // (2,2) and (3,2) are equal; (3,2) has a higher neighbour, so it is no
    // candidate, and (2,2) is dropped because of it.
    cv::Mat image = cv::Mat::zeros(6, 7, CV_8UC1);
    image.at<uchar>(2, 2) = 60;
    image.at<uchar>(2, 3) = 60;
    image.at<uchar>(2, 4) = 90;
    EXPECT_EQ(maximaOf(image), (std::vector<cv::Point>{{4, 2}}));
}

TEST(RegionMaximumTest, ZeroImagesAndTinyImagesHaveNoMaxima)
{
    EXPECT_TRUE(maximaOf(cv::Mat::zeros(5, 5, CV_8UC1)).empty());
    EXPECT_TRUE(maximaOf(cv::Mat(2, 2, CV_8UC1, cv::Scalar(9))).empty());
    EXPECT_TRUE(maximaOf(cv::Mat()).empty());
}
