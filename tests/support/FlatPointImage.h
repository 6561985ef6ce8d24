#pragma once

#include <opencv2/core.hpp>

namespace testsupport {

// A 3-D point image seen straight from above without perspective: pixel
// (u, v) lies at floor x = (u - cols / 2) * pitch, y = (v - rows / 2) * pitch
// and at distance ceiling - height. Heights are a 32-bit float image; a NaN
// height is a pixel without depth (z = 10000).
cv::Mat flatPointImage(const cv::Mat& heights, float ceiling, float pitch);

// Raises the heights within `radius` pixels of the centre to a dome: peak at
// the centre, falling to base at the rim (a pixel keeps a higher value).
void addDome(cv::Mat& heights, cv::Point centre, float radius, float peak, float base);

}
