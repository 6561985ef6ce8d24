/*
 * Clusters points by density. run checks the coordinates, and minimumSpanningTree builds a tree
 * over mutual reachability distances from a pairwise distance matrix. labelsFromTree passes the
 * sorted edges to Hierarchy, which removes them from the heaviest weight down and creates child
 * HdbscanCluster objects whenever a cluster falls into two or more big enough connected parts;
 * smaller parts become noise. Once the tree is empty, selectedLabels lets each cluster pass its
 * choice to its parent, then labels the points of the root's selected descendants that meet the
 * tightness limits.
 */
#include "counting/Hdbscan.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "counting/EuclideanDistance.h"
#include "counting/HdbscanCluster.h"
#include "counting/ManhattanDistance.h"

namespace {

constexpr double tightestDeath = 2.0;
constexpr double deathSpread = 1.0;
constexpr double deathCap = 100.0;

std::unique_ptr<IDistanceCalculator> calculatorNamed(const std::string& name)
{
    if (name.empty() || name == "Euclidean")
        return std::make_unique<EuclideanDistance>();
    if (name == "Manhattan")
        return std::make_unique<ManhattanDistance>();
    return nullptr;
}

// The tree cut down level by level: which edges remain, each point's
// current cluster label, and the clusters made so far.
class Hierarchy {
public:
    Hierarchy(int n, const std::vector<Hdbscan::Edge>& edges, int minClusterSize)
        : n(n), edges(edges), minClusterSize(minClusterSize), present(edges.size(), true),
          incident(static_cast<std::size_t>(n)), labels(static_cast<std::size_t>(n), 1)
    {
        for (std::size_t e = 0; e < edges.size(); ++e) {
            incident[static_cast<std::size_t>(edges[e].a)].push_back(e);
            // A self edge is listed once for its point; component() then finds the point itself as
            // the other end, which is already seen.
            if (edges[e].b != edges[e].a)
                incident[static_cast<std::size_t>(edges[e].b)].push_back(e);
        }
        clusters.push_back(nullptr);
        // The root holds all n points and has no birth distance (NaN); every label starts at 1.
        clusters.push_back(std::make_unique<HdbscanCluster>(1, nullptr, std::numeric_limits<double>::quiet_NaN(), n));
    }

    // Removes every edge of the heaviest remaining weight and splits the
    // clusters they held together. False when the hierarchy is inconsistent.
    bool build()
    {
        // Edges are sorted by ascending weight, so each pass takes the run of equal weights at the
        // end: weights 1, 2, 2, 5 are cut as {5}, then both 2s, then {1}.
        std::size_t end = edges.size();
        while (end > 0) {
            const double weight = edges[end - 1].weight;
            std::size_t begin = end;
            while (begin > 0 && edges[begin - 1].weight == weight)
                --begin;
            if (!cutLevel(begin, end, weight))
                return false;
            end = begin;
        }
        return true;
    }

    std::vector<int> selectedLabels()
    {
        // Descending labels: a child is always created after its parent, so every child passes on
        // its choice and lowest death distance before its parent does. The root is never
        // propagated; with no split at all its candidates are empty and every label stays 0.
        for (std::size_t label = clusters.size() - 1; label >= 2; --label)
            clusters[label]->propagate();
        const std::vector<HdbscanCluster*>& candidates = clusters[1]->selectedDescendants;
        double tightest = deathCap;
        for (const HdbscanCluster* cluster : candidates)
            tightest = std::min(tightest, cluster->lowestDeathDistance);
        std::vector<int> result(static_cast<std::size_t>(n), 0);
        for (const HdbscanCluster* cluster : candidates) {
            if (cluster->lowestDeathDistance > tightestDeath || cluster->lowestDeathDistance > tightest + deathSpread)
                continue;
            // Points get the members the cluster had at its birth, including those that later left
            // as noise.
            for (const int point : cluster->creationMembers)
                result[static_cast<std::size_t>(point)] = cluster->label;
        }
        return result;
    }

private:
    bool cutLevel(std::size_t begin, std::size_t end, double weight)
    {
        // Clusters touched by the removed edges, with their touched points, in order.
        std::map<int, std::vector<int>> affected;
        // All edges of one weight are removed before any split is computed, so the components
        // below see the graph without all of them.
        for (std::size_t e = begin; e < end; ++e) {
            present[e] = false;
            for (const int point : {edges[e].a, edges[e].b}) {
                const int label = labels[static_cast<std::size_t>(point)];
                if (label != 0)
                    affected[label].push_back(point);
            }
        }
        for (auto& [label, points] : affected)
            if (!splitCluster(label, points, weight))
                return false;
        return true;
    }

    // The points reachable from `start` over the remaining edges, and whether
    // any remaining edge (a self edge included) touches them.
    std::vector<int> component(int start, std::vector<bool>& seen, bool& hasEdge) const
    {
        std::vector<int> points{start};
        seen[static_cast<std::size_t>(start)] = true;
        hasEdge = false;
        for (std::size_t k = 0; k < points.size(); ++k) {
            for (const std::size_t e : incident[static_cast<std::size_t>(points[k])]) {
                if (!present[e])
                    continue;
                // Even a point's own self edge counts, so a lone point keeps an edge until its
                // core distance level is cut.
                hasEdge = true;
                const int other = edges[e].a == points[k] ? edges[e].b : edges[e].a;
                if (!seen[static_cast<std::size_t>(other)]) {
                    seen[static_cast<std::size_t>(other)] = true;
                    points.push_back(other);
                }
            }
        }
        return points;
    }

    bool splitCluster(int label, const std::vector<int>& touched, double weight)
    {
        HdbscanCluster& cluster = *clusters[static_cast<std::size_t>(label)];
        std::vector<bool> seen(static_cast<std::size_t>(n), false);
        std::vector<std::vector<int>> valid;
        for (const int start : touched) {
            if (seen[static_cast<std::size_t>(start)])
                continue;
            bool hasEdge = false;
            std::vector<int> points = component(start, seen, hasEdge);
            // A part counts only with at least minClusterSize points and at least one edge left;
            // otherwise its points become noise and leave the cluster at this weight.
            if (static_cast<int>(points.size()) >= minClusterSize && hasEdge) {
                valid.push_back(std::move(points));
                continue;
            }
            for (const int point : points)
                labels[static_cast<std::size_t>(point)] = 0;
            if (!cluster.detachPoints(static_cast<int>(points.size()), weight))
                return false;
        }
        // With one valid part or none the cluster only shrinks: the remaining part keeps this
        // label and no child is made.
        if (valid.size() < 2)
            return true;
        // A true split: each part leaves the parent at this weight and becomes a child born at
        // this weight under the next free label, e.g. 5 and 6 when clusters holds 5 entries.
        for (std::vector<int>& points : valid) {
            if (!cluster.detachPoints(static_cast<int>(points.size()), weight))
                return false;
            const int child = static_cast<int>(clusters.size());
            auto made = std::make_unique<HdbscanCluster>(child, &cluster, weight, static_cast<int>(points.size()));
            for (const int point : points)
                labels[static_cast<std::size_t>(point)] = child;
            made->creationMembers = std::move(points);
            clusters.push_back(std::move(made));
        }
        return true;
    }

    int n;
    // A reference: the sorted edge list must outlive the hierarchy, as it does in labelsFromTree.
    const std::vector<Hdbscan::Edge>& edges;
    int minClusterSize;
    std::vector<bool> present;
    std::vector<std::vector<std::size_t>> incident;
    std::vector<int> labels;
    // Indexed by label; 0 is unused, 1 is the root.
    std::vector<std::unique_ptr<HdbscanCluster>> clusters;
};

}

Hdbscan::Hdbscan(std::vector<std::vector<double>> points, int minPoints, int minClusterSize, std::string distanceName)
    : points(std::move(points)), minPoints(minPoints), minClusterSize(minClusterSize),
      distanceName(std::move(distanceName))
{
}

std::vector<std::vector<double>> Hdbscan::distances() const
{
    const std::size_t n = points.size();
    std::vector<std::vector<double>> result(n, std::vector<double>(n, 0.0));
    const std::unique_ptr<IDistanceCalculator> calculator = calculatorNamed(distanceName);
    if (!calculator)
        return result;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const double d = calculator->computeDistance(points[i], points[j]);
            result[i][j] = d;
            result[j][i] = d;
        }
    return result;
}

std::vector<Hdbscan::Edge> Hdbscan::minimumSpanningTree() const
{
    const std::size_t n = points.size();
    std::vector<Edge> edges;
    if (n == 0)
        return edges;
    const std::vector<std::vector<double>> distance = distances();

    // Core distance: the distance to the point's (minPoints - 1)-th nearest other point, e.g.
    // minPoints 3 and distances 4, 1, 3 give 3. It stays 0 for minPoints of 1 or less, and is
    // DBL_MAX when fewer other points exist.
    std::vector<double> core(n, 0.0);
    if (minPoints > 1) {
        const std::size_t k = static_cast<std::size_t>(minPoints - 1);
        for (std::size_t i = 0; i < n; ++i) {
            if (n - 1 < k) {
                core[i] = DBL_MAX;
                continue;
            }
            std::vector<double> others;
            for (std::size_t j = 0; j < n; ++j)
                if (j != i)
                    others.push_back(distance[i][j]);
            std::nth_element(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(k - 1), others.end());
            core[i] = others[k - 1];
        }
    }
    auto reach = [&](std::size_t i, std::size_t j) { return std::max({core[i], distance[i][j], core[j]}); };

    // Prim's algorithm grown from the last point; from[j] defaults to that point, the only
    // attached one while best[j] is still DBL_MAX.
    std::vector<bool> attached(n, false);
    std::vector<double> best(n, DBL_MAX);
    std::vector<std::size_t> from(n, n - 1);
    std::size_t current = n - 1;
    attached[current] = true;
    for (std::size_t step = 1; step < n; ++step) {
        std::size_t next = n;
        double nextValue = DBL_MAX;
        for (std::size_t j = 0; j < n; ++j) {
            if (attached[j])
                continue;
            const double value = reach(current, j);
            if (value < best[j]) {
                best[j] = value;
                from[j] = current;
            }
            // next == n takes the first candidate even when every best is DBL_MAX; <= makes ties
            // go to the highest index.
            if (next == n || best[j] <= nextValue) {
                next = j;
                nextValue = best[j];
            }
        }
        attached[next] = true;
        edges.push_back({static_cast<int>(next), static_cast<int>(from[next]), best[next]});
        current = next;
    }
    // Self edges carry the core distances; stable sorting keeps each tree edge ahead of self edges
    // of equal weight.
    for (std::size_t i = 0; i < n; ++i)
        edges.push_back({static_cast<int>(i), static_cast<int>(i), core[i]});
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.weight < y.weight; });
    return edges;
}

Hdbscan::Result Hdbscan::labelsFromTree(int n, const std::vector<Edge>& edges, int minClusterSize)
{
    Result result;
    result.labels.assign(static_cast<std::size_t>(std::max(n, 0)), 0);
    if (n <= 0)
        return result;
    for (const Edge& edge : edges)
        if (edge.a < 0 || edge.b < 0 || edge.a >= n || edge.b >= n || std::isnan(edge.weight)) {
            result.error = "Tree edge outside the points or without a weight.";
            return result;
        }
    // Sorted copy, kept alive for as long as the hierarchy refers to it.
    std::vector<Edge> sorted = edges;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Edge& x, const Edge& y) { return x.weight < y.weight; });
    Hierarchy hierarchy(n, sorted, minClusterSize);
    // build fails only when a cluster is asked to lose more points than it holds.
    if (!hierarchy.build()) {
        result.error = HdbscanCluster::tooFewPoints;
        return result;
    }
    result.labels = hierarchy.selectedLabels();
    return result;
}

Hdbscan::Result Hdbscan::run() const
{
    for (const auto& point : points)
        for (const double coordinate : point)
            if (!std::isfinite(coordinate)) {
                Result result;
                result.labels.assign(points.size(), 0);
                result.error = "Points must have finite coordinates.";
                return result;
            }
    return labelsFromTree(static_cast<int>(points.size()), minimumSpanningTree(), minClusterSize);
}
