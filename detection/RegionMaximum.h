#pragma once

#include <vector>

#include <opencv2/core.hpp>

// The regional maxima of an 8-bit image: one point per maximal plateau (its
// centroid, both coordinates truncated), in the order of the plateaus' first
// pixels. A pixel is a candidate when it is not 0, lies at least `radius`
// pixels inside the border and no pixel within `radius` is strictly greater;
// a plateau of candidates is dropped when any pixel around it that is not a
// candidate has the same or a higher value. maxima is replaced.
void RegionMaximum(cv::Mat& src, std::vector<cv::Point>& maxima, int radius);
