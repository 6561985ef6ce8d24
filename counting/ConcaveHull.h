#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

// One point of a hull cloud: image coordinates and its position in the
// sorted, deduplicated cloud (the start point added back to the search has
// the id n).
struct HullPoint {
    double x = 0.0;
    double y = 0.0;
    std::uint64_t id = 0;
};

// The k-nearest-neighbours concave hull of a cloud of image points: from the
// point with the smallest y the walk goes round the cloud, each step taking,
// among the k nearest points not yet used, the one with the largest turn
// from the previous edge whose new edge crosses no edge drawn so far. When
// the walk gets stuck or leaves points outside, k grows by one and the walk
// starts again, at most maxAttempts times: a cloud that no small k wraps
// (two groups far apart, a dense block with strays) would otherwise cost
// up to n attempts, each building its own FLANN kd-tree index.
//
// Keeps no state between calls; safe to call from one thread at a time per
// object (any object may be used on any thread).
class ConcaveHull {
public:
    static constexpr double epsilon = 2.220446049250313e-16;
    static constexpr double pi = 3.142;
    static constexpr double twoPi = 6.284;
    // Walks tried with growing k (3, 4, ...) before giving up.
    static constexpr std::size_t maxAttempts = 40;

    // The hull's vertices in walk order (a closed walk repeats its first
    // vertex at the end); empty when no attempt was accepted. With iterate
    // false the first attempt's hull is returned whatever its outcome.
    std::vector<cv::Point> concaveHull(const std::vector<cv::Point>& points, bool iterate) const;
    // The same, telling an accepted hull (empty for fewer than three
    // distinct points) from none accepted within maxAttempts (nullopt).
    std::optional<std::vector<cv::Point>> findHull(const std::vector<cv::Point>& points, bool iterate) const;

    // The cloud as the walk sees it: sorted by x then y, repeated points
    // (equal after rounding) once, numbered in that order.
    static std::vector<HullPoint> prepareCloud(const std::vector<cv::Point>& points);
    // One walk with k neighbours; hull receives what was built, even on failure.
    static bool attempt(const std::vector<HullPoint>& cloud, std::size_t k, std::vector<HullPoint>& hull);
    // Whether segment a1-a2 meets segment b1-b2 (end points included; parallel never).
    static bool segmentsCross(const HullPoint& a1, const HullPoint& a2, const HullPoint& b1, const HullPoint& b2);
    // Even-odd test over the polygon's edges v[i-1]-v[i] on rounded coordinates.
    static bool pointInPolygon(const HullPoint& point, const std::vector<HullPoint>& polygon);
    // Angle of the step p -> q measured clockwise from the x axis, 0..2π.
    static double reversedAngle(const HullPoint& p, const HullPoint& q);
};
