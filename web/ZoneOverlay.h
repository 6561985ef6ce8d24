#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "web/DrawingLineSegment.h"

// What the overlay draws of one counting region of multi-region counting:
// the region's lines as arrowed segments and its zones as point lists.
struct ZoneOverlay {
    // The zone id as written in the zone row.
    std::string name;
    std::vector<DrawingLineSegment> inLineSegments;
    std::vector<DrawingLineSegment> outLineSegments;
    std::vector<cv::Point> exclusionLine;
    std::vector<cv::Point> areaCountingZone;
    std::vector<cv::Point> zone;
    std::vector<cv::Point> uTurnZone;
    std::vector<cv::Point> queueCounterZone;
    std::vector<cv::Point> queueHeadZone;
};
