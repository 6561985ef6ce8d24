#pragma once

#include <cfloat>
#include <vector>

// One cluster of the density hierarchy: born when its points split off at
// some distance, it loses points as the distance falls until its last
// points leave. Its stability sums, for every point that leaves, how far
// below the birth distance the point stayed (in inverse distance).
class HdbscanCluster {
public:
    static constexpr const char* tooFewPoints = "Cluster cannot have less than 0 points.";

    HdbscanCluster(int label, HdbscanCluster* parent, double birthDistance, int pointCount);

    // `count` points leave at `distance`. False (and nothing changed) when
    // the cluster holds fewer points than that.
    bool detachPoints(int count, double distance);

    // Hands this cluster's choice to its parent: itself when it has no
    // children or is at least as stable as its selected descendants,
    // otherwise those descendants.
    void propagate();

    int label;
    HdbscanCluster* parent;
    double birthDistance;
    double deathDistance = 0.0;
    int pointCount;
    double stability = 0.0;
    double subtreeStability = 0.0;
    double lowestDeathDistance = DBL_MAX;
    bool hasChildren = false;
    std::vector<HdbscanCluster*> selectedDescendants;
    // The points the cluster held right after its creation.
    std::vector<int> creationMembers;
};
