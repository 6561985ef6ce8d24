#pragma once

#include <cmath>
#include <limits>
#include <vector>

// The distance from a point to a polyline: the smallest perpendicular
// distance to the infinite lines through its segments. A segment's distance
// is positive on the right-hand side of its direction in image coordinates
// (y down): below a segment drawn left to right. With positiveOnly only that side counts, and the result is -1 when the
// point is on no segment's positive side. A line of fewer than two points has
// no segment: -1 with positiveOnly, the largest float otherwise.
template <typename P>
float distanceToCustomLine(const std::vector<P>& line, const P& point, const bool& positiveOnly)
{
    constexpr float largest = std::numeric_limits<float>::max();
    float best = largest;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const P& a = line[i];
        const P& b = line[i + 1];
        const float length = std::hypot(static_cast<float>(a.x - b.x), static_cast<float>(a.y - b.y));
        if (length == 0.0F)
            continue;
        const float d = (static_cast<float>(point.x - b.x) * static_cast<float>(a.y - b.y) -
                         static_cast<float>(point.y - b.y) * static_cast<float>(a.x - b.x)) /
                        length;
        if (positiveOnly) {
            if (d > 0.0F && d < best)
                best = d;
        } else if (std::fabs(d) < best) {
            best = std::fabs(d);
        }
    }
    if (positiveOnly && best == largest)
        return -1.0F;
    return best;
}
