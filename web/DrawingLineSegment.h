#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

// One drawn segment of a counting line: its ends, the anchor its direction
// arrow starts from, the arrow's base on the segment's left-hand normal, a
// small and a large arrowhead, its colour (BGR; matched to the canvas's
// channel order when drawn) and, on a region's first segment, the seconds of highlight left.
struct DrawingLineSegment {
    cv::Point start;
    cv::Point end;
    cv::Point anchor;
    cv::Point arrowBase;
    std::array<std::array<cv::Point, 3>, 2> arrowheads{};
    cv::Scalar colour;
    float inFlash = 0.0F;
    float outFlash = 0.0F;
};
