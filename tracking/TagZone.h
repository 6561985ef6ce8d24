#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tckPpl {

// One shelf-label tag as the multiple-heat trackers see it: its name and its
// region on the working image.
struct TagZone {
    std::string name;
    std::vector<cv::Point> polygon;
};

}
