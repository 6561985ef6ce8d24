/*
 * Exercises the clustering through its full run, its spanning tree, its two distance classes and
 * its failure paths. The `hdbscan` helper runs a clustering with the first two constructor
 * arguments fixed at 1 and 2 and a named distance. It reports any error text as a test failure and
 * still returns the labels. `partition` reduces the labels to groups of point indices, so the
 * tests compare which points end up together rather than which numbers they get.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

#include "counting/EuclideanDistance.h"
#include "counting/Hdbscan.h"
#include "counting/HdbscanCluster.h"
#include "counting/ManhattanDistance.h"

namespace {

using Points = std::vector<std::vector<double>>;

// Distance defaults to "Euclidean". A non-empty `error` fails the calling test, but the labels are
// still returned so later checks can run.
std::vector<int> hdbscan(const Points& points, const std::string& distance = "Euclidean")
{
    const Hdbscan::Result result = Hdbscan(points, 1, 2, distance).run();
    EXPECT_EQ("", result.error);
    return result.labels;
}

// Which points share a non-zero label: a canonical form of the clustering.
std::set<std::set<int>> partition(const std::vector<int>& labels)
{
    // Label 0 is left out of every group, so unclustered points never form a group of their own.
    std::map<int, std::set<int>> groups;
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (labels[i] != 0)
            groups[labels[i]].insert(static_cast<int>(i));
    // A set of sets ignores both the label values and their order. For example, labels {3, 3, 0,
    // 7} and {1, 1, 0, 2} both give {{0, 1}, {3}}.
    std::set<std::set<int>> result;
    for (const auto& [label, members] : groups)
        result.insert(members);
    return result;
}

TEST(HdbscanTest, OnlyTightClustersAreReported)
{
    struct Case {
        const char* what;
        Points points;
        std::set<std::set<int>> clusters;
    } cases[] = {
        {"two pairs 0.5 m apart inside, 5 m between", {{0, 0}, {0.5, 0}, {5, 0}, {5.5, 0}}, {{0, 1}, {2, 3}}},
        {"two pairs 3 m apart inside, 10 m between: too loose", {{0, 0}, {3, 0}, {10, 0}, {13, 0}}, {}},
        {"corners of a 1 m square: no split ever", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}},
        {"a pair and loners: the root only shrinks, never splits in two", {{0, 0}, {0.4, 0}, {6, 0}, {12, 0}}, {}},
        {"a tight pair and a looser one: only within 1 of the tightest", {{0, 0}, {0.2, 0}, {8, 0}, {9.8, 0}}, {{0, 1}}},
        {"three and two", {{0, 0}, {0.3, 0}, {0.6, 0.1}, {4, 4}, {4.5, 4}}, {{0, 1, 2}, {3, 4}}},
        {"one point", {{1, 1}}, {}},
    };
    // Each case checks that there is one label per input point and that the grouping matches the
    // expected one; an empty set means every point has label 0.
    for (const Case& c : cases) {
        const std::vector<int> labels = hdbscan(c.points);
        EXPECT_EQ(c.points.size(), labels.size()) << c.what;
        EXPECT_EQ(c.clusters, partition(labels)) << c.what;
    }
    // Empty input is run directly rather than through the helper, and gives an empty label list.
    EXPECT_TRUE(Hdbscan({}, 1, 2, "Euclidean").run().labels.empty());

    const std::vector<int> pairs = hdbscan({{0, 0}, {0.5, 0}, {5, 0}, {5.5, 0}});
    // `partition` hides label values, so this separately checks that the two groups get distinct
    // labels.
    EXPECT_NE(pairs[0], pairs[2]) << "the two pairs carry different labels";
}

TEST(HdbscanTest, PartitionDoesNotDependOnPointOrder)
{
    const Points points{{0, 0}, {0.4, 0.1}, {0.2, 0.5}, {6, 6}, {6.3, 6.1}, {12, 0}, {3, 9}, {3.2, 9.3}};
    // `order` starts sorted, so `next_permutation` walks all 8! = 40320 orderings before it
    // returns false.
    std::vector<int> order(points.size());
    std::iota(order.begin(), order.end(), 0);
    const auto expected = partition(hdbscan(points));
    // The expected groups are the three points near the origin, the pair near (6, 6) and the pair
    // near (3, 9); (12, 0) stays unlabelled.
    ASSERT_EQ(3U, expected.size());
    int permutations = 0;
    do {
        // Only every 97th ordering is clustered (415 of 40320), to keep the run short.
        if (++permutations % 97 != 0)
            continue;
        Points shuffled;
        for (const int i : order)
            shuffled.push_back(points[static_cast<std::size_t>(i)]);
        const std::vector<int> labels = hdbscan(shuffled);
        std::vector<int> back(points.size());
        // Shuffled position k holds original point order[k], so its label is written back to that
        // original index before partitioning.
        for (std::size_t k = 0; k < order.size(); ++k)
            back[static_cast<std::size_t>(order[k])] = labels[k];
        EXPECT_EQ(expected, partition(back));
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(HdbscanTest, DistanceFunctions)
{
    // A 3-4-5 triangle: Euclidean gives 5 and Manhattan gives 3 + 4 = 7.
    EXPECT_DOUBLE_EQ(5.0, EuclideanDistance().computeDistance({0, 0}, {3, 4}));
    EXPECT_DOUBLE_EQ(7.0, ManhattanDistance().computeDistance({0, 0}, {3, 4}));
    // With vectors of unequal length, only the coordinates both vectors have are compared: {0, 0,
    // 9} against {3} gives 3, and an empty vector gives 0.
    EXPECT_DOUBLE_EQ(3.0, EuclideanDistance().computeDistance({0, 0, 9}, {3}));
    EXPECT_DOUBLE_EQ(0.0, ManhattanDistance().computeDistance({}, {3, 4}));

    // Manhattan: the pairs are 0.6 apart inside (0.3 + 0.3), still tight.
    EXPECT_EQ(2U, partition(hdbscan({{0, 0}, {0.3, 0.3}, {5, 5}, {5.3, 5.3}}, "Manhattan")).size());
    // An unknown name leaves every distance 0: one level, no split.
    EXPECT_TRUE(partition(hdbscan({{0, 0}, {0.3, 0.3}, {5, 5}, {5.3, 5.3}}, "Chebyshev")).empty());
}

TEST(HdbscanTest, TreeOfPrimFromTheLastPoint)
{
    // For three points, the tree holds two edges and one self edge per point, and the edges come
    // back sorted by weight. Building from point 2 at x = 3, the nearest point is point 1 at
    // distance 2, and point 0 then joins at distance 1.
    const auto edges = Hdbscan({{0, 0}, {1, 0}, {3, 0}}, 1, 2, "").minimumSpanningTree();
    ASSERT_EQ(5U, edges.size()) << "two tree edges and three self edges";
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(0.0, edges[i].weight) << "self edges of core distance 0 come first";
    EXPECT_EQ(1.0, edges[3].weight);
    EXPECT_EQ(2.0, edges[4].weight);
    EXPECT_EQ(1, edges[4].a) << "point 1 joins the tree at point 2, the start";
    EXPECT_EQ(2, edges[4].b);

    // Core distances with 2 minimum points: the nearest other point.
    const auto core = Hdbscan({{0, 0}, {1, 0}, {3, 0}}, 2, 2, "").minimumSpanningTree();
    // With first argument 2, the core distances are 1, 1 and 2. The self edges carry those values.
    // The tree edges take the largest of the two core distances and the distance between the
    // points: 0-1 gives max(1, 1, 1) = 1 and 1-2 gives max(1, 2, 2) = 2, so the sorted weights are
    // 1, 1, 1, 2, 2.
    EXPECT_EQ((std::vector<double>{1.0, 1.0, 1.0, 2.0, 2.0}),
              ([&] {
                  std::vector<double> weights;
                  for (const auto& e : core)
                      weights.push_back(e.weight);
                  return weights;
              }()));
}

TEST(HdbscanTest, FailuresGiveNoClustersAndThrowNothing)
{
    HdbscanCluster cluster(2, nullptr, 4.0, 3);
    // Of three points, two are detached, leaving one.
    EXPECT_TRUE(cluster.detachPoints(2, 2.0));
    // A failed detach returns false and leaves the count unchanged at 1.
    EXPECT_FALSE(cluster.detachPoints(2, 1.0)) << "one point left, two asked";
    EXPECT_EQ(1, cluster.pointCount);
    EXPECT_STREQ("Cluster cannot have less than 0 points.", HdbscanCluster::tooFewPoints);

    // A NaN coordinate makes the run return an error text with every label 0, instead of throwing.
    const Points broken{{0, 0}, {0.5, 0}, {std::nan(""), 0}, {5.5, 0}};
    Hdbscan::Result result;
    EXPECT_NO_THROW(result = Hdbscan(broken, 1, 2, "Euclidean").run());
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), result.labels);

    // The tree's only edge names point 5, but there are just 2 points, so the result is an error
    // with every label 0.
    const Hdbscan::Result outside = Hdbscan::labelsFromTree(2, {{0, 5, 1.0}}, 2);
    EXPECT_FALSE(outside.error.empty());
    EXPECT_EQ((std::vector<int>{0, 0}), outside.labels);
}

}
