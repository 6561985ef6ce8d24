#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

// Density clustering over a precomputed distance matrix. Labels are 1, 2, ...
// in order of each cluster's first point; 0 is no cluster. Stateless.
class Dbscan {
public:
    using Matrix = std::vector<std::vector<double>>;

    // The n × n Euclidean distances of the points (0 on the diagonal).
    static Matrix distanceMatrix(const std::vector<cv::Point2d>& points);

    // Neighbours of a point are the others strictly closer than eps; a point
    // with at least minPts neighbours opens or grows a cluster.
    static std::vector<int> run(std::size_t n, double minPts, double eps, const Matrix& distances);
};
