#pragma once

#include <string>
#include <vector>

// Hierarchical density clustering: a minimum spanning tree over the mutual
// reachability distances is cut from its heaviest edges down, clusters are
// born where a cluster splits into parts of at least the minimum cluster
// size, and the most stable ones are kept. Only tight clusters are
// reported: those whose members stay together down to 2 (in the points'
// units) and within 1 of the tightest reported cluster. Labels tell the
// clusters apart; 0 is no cluster. One object per run; no state is kept.
class Hdbscan {
public:
    struct Edge {
        int a;
        int b;
        double weight;
    };

    struct Result {
        std::vector<int> labels;
        // Why the run gave up; then every label is 0.
        std::string error;
    };

    // Distance name "Euclidean" (or empty) or "Manhattan"; with any other
    // name every distance is 0.
    Hdbscan(std::vector<std::vector<double>> points, int minPoints, int minClusterSize, std::string distanceName);

    Result run() const;

    // The tree's edges (each point but the last joined to the tree, then one
    // self edge per point weighted by its core distance), sorted by weight.
    std::vector<Edge> minimumSpanningTree() const;

    // Labels from an edge list over n points; an edge outside the points or
    // an inconsistent hierarchy stops the run with its error.
    static Result labelsFromTree(int n, const std::vector<Edge>& edges, int minClusterSize);

private:
    std::vector<std::vector<double>> distances() const;

    std::vector<std::vector<double>> points;
    int minPoints;
    int minClusterSize;
    std::string distanceName;
};
