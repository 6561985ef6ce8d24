#pragma once

#include <opencv2/core.hpp>

namespace TallowickDiagnosis {

// Image checks of the camera's own picture.
class CameraChecker {
public:
    // How sharp an image is: the variance of its Laplacian (grey, aperture 1)
    // divided by the pixel count. 0 for an empty or uniform image; larger is
    // sharper. Any thread.
    static float GetImageSharpness(cv::Mat image);
};

}
