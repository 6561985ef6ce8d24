/*
 * Tests Dbscan::run(count, minimum neighbours, eps, distance matrix). Its labels are 0 for noise
 * and 1, 2, … for clusters, numbered in the order of their first point. Points count as neighbours
 * only when strictly closer than eps.
 */
#include <gtest/gtest.h>

#include "counting/Dbscan.h"

namespace {

std::vector<int> dbscan(const std::vector<cv::Point2d>& points, double eps)
{
    // A minimum of 1 lets any point with one neighbour open a cluster.
    return Dbscan::run(points.size(), 1.0, eps, Dbscan::distanceMatrix(points));
}

TEST(DbscanTest, NeighboursStrictlyWithinEps)
{
    struct Case {
        const char* what;
        std::vector<cv::Point2d> points;
        double eps;
        std::vector<int> labels;
    } cases[] = {
        {"two close, one far", {{0, 0}, {0.5, 0}, {5, 0}}, 1.0, {1, 1, 0}},
        {"exactly eps apart is not a neighbour", {{0, 0}, {1, 0}}, 1.0, {0, 0}},
        {"a chain grows one cluster", {{0, 0}, {0.9, 0}, {1.8, 0}, {2.7, 0}}, 1.0, {1, 1, 1, 1}},
        {"clusters numbered by their first point", {{5, 5}, {0, 0}, {5, 5.5}, {0, 0.5}}, 1.0, {1, 2, 1, 2}},
        {"a lone first point stays 0", {{9, 9}, {0, 0}, {0, 0.5}}, 1.0, {0, 1, 1}},
        {"nothing", {}, 1.0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.labels, dbscan(c.points, c.eps)) << c.what;
}

TEST(DbscanTest, DistanceMatrix)
{
    const auto matrix = Dbscan::distanceMatrix({{0, 0}, {3, 4}});
    // The matrix is symmetric with a zero diagonal: the 3-4-5 triangle gives 5.
    EXPECT_EQ((Dbscan::Matrix{{0.0, 5.0}, {5.0, 0.0}}), matrix);
}

TEST(DbscanTest, MinimumNeighbours)
{
    // Three in a row 0.9 apart: the ends have one neighbour, the middle two.
    const std::vector<cv::Point2d> points{{0, 0}, {0.9, 0}, {1.8, 0}};
    EXPECT_EQ((std::vector<int>{1, 1, 1}), Dbscan::run(3, 2.0, 1.0, Dbscan::distanceMatrix(points)))
        << "the middle point opens the cluster and takes in the ends";
    // No point has three neighbours, so all three are noise.
    EXPECT_EQ((std::vector<int>{0, 0, 0}), Dbscan::run(3, 3.0, 1.0, Dbscan::distanceMatrix(points)));
}

}
