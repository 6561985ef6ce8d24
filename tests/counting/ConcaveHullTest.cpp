/*
 * Tests ConcaveHull::concaveHull(cloud, iterate) on tiny, square, random and U-shaped clouds,
 * along with the static helpers segmentsCross and prepareCloud. Debug output is redirected to a
 * string stream so the hull report lines can be checked. An open result (first point not repeated)
 * must hold every distinct point. A closed one repeats its start, and every input point must lie
 * inside or on it.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "counting/ConcaveHull.h"
#include "util/Debug.h"

namespace {

using Points = std::vector<cv::Point>;

class ConcaveHullTest : public ::testing::Test {
protected:
    // TearDown points Debug back at nothing so no later test writes into this destroyed stream.
    void SetUp() override { Debug::getInstance().setOutputForTesting(&console, true); }
    void TearDown() override { Debug::getInstance().setOutputForTesting(nullptr, false); }

    std::ostringstream console;
    ConcaveHull hull;
};

TEST_F(ConcaveHullTest, SmallAndSquareClouds)
{
    struct Case {
        const char* name;
        Points cloud;
        Points hull;
        bool reported;
    };
    // No points gives nothing and no report. One or two distinct points give an empty hull that is
    // still reported. Repeated points are dropped, as in the three-point case, whose result comes
    // back in sorted order.
    const std::vector<Case> cases = {
        {"empty", {}, {}, false},
        {"one point", {{4, 4}}, {}, true},
        {"two points, one repeated", {{4, 4}, {1, 2}, {4, 4}}, {}, true},
        {"three points in sorted order", {{5, 1}, {0, 0}, {2, 7}, {0, 0}}, {{0, 0}, {2, 7}, {5, 1}}, true},
        {"square: the walk stops with every point on the hull", {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
         {{10, 0}, {10, 10}, {0, 10}, {0, 0}}, true},
        {"square with its centre: closed", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 5}},
         {{10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console.str("");
        EXPECT_EQ(c.hull, hull.concaveHull(c.cloud, true));
        EXPECT_EQ(c.reported, console.str().find("Concave hull found!...") != std::string::npos);
        // The report gives the hull size twice, e.g. "Size of hull: 4 4" for the open square.
        if (c.reported)
            EXPECT_NE(std::string::npos,
                      console.str().find("Size of hull: " + std::to_string(c.hull.size()) + " " +
                                         std::to_string(c.hull.size())));
    }
}

TEST_F(ConcaveHullTest, SegmentCrossingCountsTouchingEnds)
{
    // a-b and c-d are the square's diagonals, e extends a-b past b, and f is the midpoint of a-b.
    const HullPoint a{0, 0, 0}, b{10, 10, 1}, c{0, 10, 2}, d{10, 0, 3}, e{20, 20, 4}, f{5, 5, 5};
    EXPECT_TRUE(ConcaveHull::segmentsCross(a, b, c, d));
    EXPECT_TRUE(ConcaveHull::segmentsCross(a, f, f, d)) << "meeting at an end point";
    // a-b and f-e lie on the line y = x and overlap from f to b, yet this counts as no crossing.
    EXPECT_FALSE(ConcaveHull::segmentsCross(a, b, f, e)) << "collinear never crosses";
    EXPECT_FALSE(ConcaveHull::segmentsCross(c, d, b, e));
}

TEST_F(ConcaveHullTest, EveryPointLiesInsideOrOnTheHull)
{
    // Fixed seed, so every run sees the same twenty clouds.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::uniform_int_distribution<int> coordinate(0, 60);
        Points cloud;
        const int count = 8 + round * 4;
        for (int i = 0; i < count; ++i)
            cloud.emplace_back(coordinate(random), coordinate(random) / (round % 3 + 1));
        const Points result = hull.concaveHull(cloud, true);
        ASSERT_GE(result.size(), 3U);
        if (result.front() != result.back())
            EXPECT_EQ(ConcaveHull::prepareCloud(cloud).size(), result.size()) << "an open walk holds every point";
        for (const cv::Point& p : cloud)
            EXPECT_GE(cv::pointPolygonTest(result, cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y)), true),
                      -1e-6)
                << p;
    }
}

TEST_F(ConcaveHullTest, StuckWalkGrowsKUnlessToldNotTo)
{
    // A U-shaped cloud: with 3 neighbours the walk gets lost in the gap.
    Points cloud;
    // Two bottom rows span x 0–40, and the arms stand at x 0, 4 and 36, 40 up to y 40. This leaves
    // an empty gap around x 8–32, y 8–40; (20, 2) sits between the bottom rows.
    for (int x = 0; x <= 40; x += 4) {
        cloud.emplace_back(x, 0);
        cloud.emplace_back(x, 4);
    }
    for (int y = 8; y <= 40; y += 4) {
        cloud.emplace_back(0, y);
        cloud.emplace_back(4, y);
        cloud.emplace_back(36, y);
        cloud.emplace_back(40, y);
    }
    cloud.emplace_back(20, 2);
    // The neighbour search is approximate (randomised trees): ties may go
    // either way, so the walks are compared by their properties only.
    const std::size_t distinct = ConcaveHull::prepareCloud(cloud).size();
    const Points once = hull.concaveHull(cloud, false);
    ASSERT_FALSE(once.empty()) << "without iterating the first attempt is returned, accepted or not";
    // A closed walk repeats its start, so at most one point more than the distinct ones.
    EXPECT_LE(once.size(), distinct + 1);
    const Points grown = hull.concaveHull(cloud, true);
    ASSERT_FALSE(grown.empty());
    for (const cv::Point& p : cloud)
        EXPECT_GE(cv::pointPolygonTest(grown, cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y)), true),
                  -1e-6);
    // The U's gap stays out of the hull.
    EXPECT_LT(cv::pointPolygonTest(grown, cv::Point2f(20, 30), false), 0);
}

}
