/*
 * Sets up the images and the detection rectangle that an empty detector needs, taken from the
 * scaled settings at init time.
 */
#include "legacy/EmptyDetector.h"

#include <opencv2/imgproc.hpp>

#include "params/ParamTable.h"

namespace legacy {

EmptyDetector::EmptyDetector(const sqlDatabase::ParamTable& params) : params(params)
{
}

void EmptyDetector::init()
{
    const auto& scaled = params.getScaledSetting();
    const cv::Size size = scaled.getSize();
    displayImage = cv::Mat::zeros(size, CV_8UC1);
    heightImage = cv::Mat::zeros(size, CV_32FC1);
    std::vector<cv::Point> region(scaled.getValidTuningRegion().begin(), scaled.getValidTuningRegion().end());
    // Fewer than three points enclose no area, so the full image is used; for 640x480 the corners
    // run from (0,0) to (639,479).
    if (region.size() < 3) {
        const int w = size.width;
        const int h = size.height;
        region = {{0, 0}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}};
    }
    zoneRect = cv::boundingRect(region);
}

}
