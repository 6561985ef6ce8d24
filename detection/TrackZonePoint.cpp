/*
 * Records the pixels found near a moved floor position and measures truncated image distances from
 * the vertex pixel.
 */
#include "detection/TrackZonePoint.h"

#include <cmath>

void TrackZonePoint::set2DPoint(std::vector<cv::Point> found)
{
    candidates = std::move(found);
    hasCandidates = !candidates.empty();
}

int TrackZonePoint::findDistance(const cv::Point& p) const
{
    const double dx = static_cast<double>(p.x) - imagePoint.x;
    const double dy = static_cast<double>(p.y) - imagePoint.y;
    return static_cast<int>(std::sqrt(dx * dx + dy * dy));
}
