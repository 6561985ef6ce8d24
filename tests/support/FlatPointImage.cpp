/*
 * Builds synthetic overhead depth data for detector tests: addDome() raises bumps in a float
 * height map, and flatPointImage() turns that map into a three-channel point image of x, y and
 * distance.
 */
#include "tests/support/FlatPointImage.h"

#include <algorithm>
#include <cmath>

namespace testsupport {

cv::Mat flatPointImage(const cv::Mat& heights, float ceiling, float pitch)
{
    cv::Mat points(heights.size(), CV_32FC3);
    for (int v = 0; v < heights.rows; ++v)
        for (int u = 0; u < heights.cols; ++u) {
            const float h = heights.at<float>(v, u);
            // Integer division sets the centre column: with 160 columns u = 80 gives x = 0, and
            // with 5 columns u = 2 does.
            points.at<cv::Vec3f>(v, u) = cv::Vec3f(static_cast<float>(u - heights.cols / 2) * pitch,
                                                   static_cast<float>(v - heights.rows / 2) * pitch,
                                                   std::isnan(h) ? 10000.0F : ceiling - h);
        }
    return points;
}

void addDome(cv::Mat& heights, cv::Point centre, float radius, float peak, float base)
{
    for (int v = 0; v < heights.rows; ++v)
        for (int u = 0; u < heights.cols; ++u) {
            // Height falls linearly with squared distance: with radius 10, peak 1.8 and base 1.0,
            // a pixel 5 away gets 1.0 + 0.8 × 0.75 = 1.6.
            const float d2 = static_cast<float>((u - centre.x) * (u - centre.x) + (v - centre.y) * (v - centre.y));
            if (d2 > radius * radius)
                continue;
            const float h = base + (peak - base) * (1.0F - d2 / (radius * radius));
            float& cell = heights.at<float>(v, u);
            // Taking the maximum merges overlapping domes, and a NaN cell (no depth) always takes
            // the dome's height.
            if (std::isnan(cell) || cell < h)
                cell = h;
        }
}

}
