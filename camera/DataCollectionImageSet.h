#pragma once

#include <opencv2/core.hpp>

// The images of one analysed frame kept for data collection. Copying a set
// copies the image headers; the pixel buffers are shared.
struct DataCollectionImageSet {
    cv::Mat raw;        // the camera frame as analysed, both sensors side by side
    cv::Mat rectified;  // the rectified view
    cv::Mat liveView;   // the live view with its overlay
    cv::Mat depthMap;   // the depth view
};
