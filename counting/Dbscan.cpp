/*
 * Builds a symmetric pairwise distance matrix and labels points by density clustering over it. run
 * scans points in index order and opens a cluster at each unlabelled point that has enough
 * neighbours. It then grows that cluster breadth-first through a queue. Only points that
 * themselves have at least minPts neighbours add their neighbours to the queue, so border points
 * join a cluster but never extend it.
 */
#include "counting/Dbscan.h"

#include <deque>

#include "util/Utils.h"

Dbscan::Matrix Dbscan::distanceMatrix(const std::vector<cv::Point2d>& points)
{
    const std::size_t n = points.size();
    // Every cell is overwritten below: the diagonal with 0, and each pair once from the upper
    // triangle, mirrored into the lower.
    Matrix distances(n, std::vector<double>(n, -1.0));
    for (std::size_t i = 0; i < n; ++i) {
        distances[i][i] = 0.0;
        for (std::size_t j = i + 1; j < n; ++j) {
            const double d = calculateDistance(points[i], points[j]);
            distances[i][j] = d;
            distances[j][i] = d;
        }
    }
    return distances;
}

namespace {

std::vector<std::size_t> neighboursOf(std::size_t i, std::size_t n, double eps, const Dbscan::Matrix& distances)
{
    std::vector<std::size_t> neighbours;
    for (std::size_t j = 0; j < n; ++j)
        if (j != i && distances[i][j] < eps)
            neighbours.push_back(j);
    return neighbours;
}

}

std::vector<int> Dbscan::run(std::size_t n, double minPts, double eps, const Matrix& distances)
{
    std::vector<int> labels(n, 0);
    // A matrix with fewer rows than n gives all zeros instead of reading past its end.
    if (distances.size() < n)
        return labels;
    int cluster = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (labels[i] != 0)
            continue;
        const std::vector<std::size_t> neighbours = neighboursOf(i, n, eps, distances);
        // Example: minPts 1 and eps 1 with points at 0, 0.5 and 3 on a line give labels 1, 1, 0,
        // since the third point has no neighbour closer than 1.
        if (static_cast<double>(neighbours.size()) < minPts)
            continue;
        ++cluster;
        labels[i] = cluster;
        std::deque<std::size_t> queue(neighbours.begin(), neighbours.end());
        while (!queue.empty()) {
            const std::size_t j = queue.front();
            queue.pop_front();
            // Points already labelled, including ones queued more than once, are skipped, so each
            // point gets its label only once.
            if (labels[j] != 0)
                continue;
            labels[j] = cluster;
            const std::vector<std::size_t> more = neighboursOf(j, n, eps, distances);
            if (static_cast<double>(more.size()) >= minPts)
                queue.insert(queue.end(), more.begin(), more.end());
        }
    }
    return labels;
}
