#pragma once

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

// One counting-line vertex being carried across its line by the track-zone
// estimator: its image pixel and floor position, the floor position moved
// across the line, the image pixels found near that moved position, and the
// pixel finally chosen for the zone.
struct TrackZonePoint {
    cv::Point imagePoint;
    cv::Point2f floorPoint;
    cv::Point2f movedFloorPoint;
    cv::Point zonePoint{0, 0};
    float floorAngle = 0.0F;  // radians: the line's floor direction + pi/2
    float imageAngle = 0.0F;  // radians: the line's image direction + pi/2
    std::vector<cv::Point> candidates;
    bool hasCandidates = false;

    void set2DPoint(std::vector<cv::Point> found);
    // Euclidean image distance to p, truncated.
    int findDistance(const cv::Point& p) const;

    // Direction angle from `from` to `to` with the y axis counted upward.
    template <typename P>
    static double calculateAngle(const P& from, const P& to)
    {
        return std::atan2(static_cast<double>(from.y) - to.y, static_cast<double>(to.x) - from.x);
    }
};
