/*
 * Converts a colour image to grey, applies the 3 x 3 Laplacian into doubles, and returns the
 * squared standard deviation divided by the pixel count. Images of any other channel count are
 * used as they are.
 */
#include "detection/CameraChecker.h"

#include <opencv2/imgproc.hpp>

namespace TallowickDiagnosis {

float CameraChecker::GetImageSharpness(cv::Mat image)
{
    if (image.empty() || image.total() == 0)
        return 0.0F;
    cv::Mat grey;
    if (image.channels() == 3)
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    else if (image.channels() == 4)
        cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
    else
        grey = image;
    cv::Mat laplacian;
    cv::Laplacian(grey, laplacian, CV_64F, 1, 1, 0);
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(laplacian, mean, deviation);
    return static_cast<float>(deviation[0] * deviation[0] / static_cast<double>(grey.rows * grey.cols));
}

}
