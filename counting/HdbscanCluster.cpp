/*
 * Tracks one cluster's points and stability as they leave, then, children first, passes the
 * cluster's choice and lowest death distance to its parent.
 */
#include "counting/HdbscanCluster.h"

#include <algorithm>

HdbscanCluster::HdbscanCluster(int label, HdbscanCluster* parent, double birthDistance, int pointCount)
    : label(label), parent(parent), birthDistance(birthDistance), pointCount(pointCount)
{
    if (parent != nullptr)
        parent->hasChildren = true;
}

bool HdbscanCluster::detachPoints(int count, double distance)
{
    if (count > pointCount)
        return false;
    pointCount -= count;
    // Each leaving point adds its gap in inverse distance: born at 4, three points leaving at 2
    // add 3 × (0.5 − 0.25) = 0.75.
    stability += static_cast<double>(count) * (1.0 / distance - 1.0 / birthDistance);
    if (pointCount == 0)
        deathDistance = distance;
    return true;
}

void HdbscanCluster::propagate()
{
    if (parent == nullptr)
        return;
    if (lowestDeathDistance == DBL_MAX)
        lowestDeathDistance = deathDistance;
    parent->lowestDeathDistance = std::min(parent->lowestDeathDistance, lowestDeathDistance);
    if (!hasChildren || stability >= subtreeStability) {
        parent->subtreeStability += stability;
        parent->selectedDescendants.push_back(this);
    } else {
        parent->subtreeStability += subtreeStability;
        parent->selectedDescendants.insert(parent->selectedDescendants.end(), selectedDescendants.begin(),
                                           selectedDescendants.end());
    }
}
