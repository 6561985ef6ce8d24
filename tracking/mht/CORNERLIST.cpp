/*
 * Creates one corner per point, numbering the ids from 1 in the points' order.
 */
#include "tracking/mht/CORNERLIST.h"

namespace mht {

CORNERLIST::CORNERLIST(const std::vector<tckCmn::humanPoint>& points, int frameNumber)
    : count(static_cast<int>(points.size()))
{
    int id = 1;
    for (const auto& point : points)
        corners.emplace_back(point, frameNumber, id++);
}

}
