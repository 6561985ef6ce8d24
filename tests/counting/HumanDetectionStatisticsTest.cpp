/*
 * Checks how per-frame detections and finished tracks are counted into a human / non-human /
 * unclassified table, and how those counts roll into a period that is written as database rows.
 * Detections are sorted by their classified flag and a score threshold. Tracked people are sorted
 * by their counting result into in, out and no columns, and by their mean human score into
 * categories. Rows are written on five-minute boundaries through `logHumanDetection`, with
 * `clearFrame` between frames.
 */
#include <gtest/gtest.h>

#include <memory>

#include "counting/HumanDetectionStatistics.h"
#include "counting/Incounter.h"
#include "counting/Outcounter.h"
#include "tests/support/HandlerRoot.h"
#include "tests/support/TempRoot.h"
#include "tracking/People3d.h"

namespace {

using Stats = HumanDetectionStatistics;

// The sum is set to score times count, so the person's mean human score is exactly `humanScore`.
// With zero scored points the person has no scores at all.
std::shared_ptr<tckPpl::People3d> person(int result, float humanScore, int scoredPoints, bool deletable = true)
{
    auto p = std::make_shared<tckPpl::People3d>(tckCmn::humanPoint(10, 10), 1, nullptr);
    p->areaCountState = result;
    p->humanScoreSum = humanScore * static_cast<float>(scoredPoints);
    p->humanScoreCount = scoredPoints;
    p->deletable = deletable;
    return p;
}

tckCmn::humanPoint detection(bool classified, float score)
{
    tckCmn::humanPoint point(5, 5);
    point.classified = classified;
    point.humanScore = score;
    return point;
}

// 0.2 counts as human and 0.19 as non-human, so the threshold is inclusive. An unclassified
// detection stays unclassified even with a score of 0.9.
TEST(HumanDetectionStatisticsTest, DetectionsAreSortedByVerdictAtTwentyPercent)
{
    Stats stats(0);
    stats.countDetections({detection(true, 0.2F), detection(true, 0.19F), detection(false, 0.9F),
                           detection(true, 0.95F)});
    EXPECT_EQ(2, stats.getFrame()[Stats::human][Stats::detections]);
    EXPECT_EQ(1, stats.getFrame()[Stats::nonHuman][Stats::detections]);
    EXPECT_EQ(1, stats.getFrame()[Stats::unclassified][Stats::detections]);
}

TEST(HumanDetectionStatisticsTest, FinishedTracksCountByResultAndCategory)
{
    struct Case {
        int result;
        float score;
        int scored;
        bool deletable;
        Stats::Category category;
        std::array<int, 3> inOutNo;
    };
    // Result 1 counts in, 2 counts out, 3 counts both and 5 counts as no. A mean of 0.5 is human,
    // 0.1 is non-human and no scored points is unclassified. Nothing is counted for a track that
    // is still tracked (not deletable) or that has result 0.
    const Case cases[] = {
        {1, 0.9F, 4, true, Stats::human, {1, 0, 0}},
        {2, 0.1F, 4, true, Stats::nonHuman, {0, 1, 0}},
        {3, 0.5F, 2, true, Stats::human, {1, 1, 0}},   // both directions
        {5, 0.0F, 0, true, Stats::unclassified, {0, 0, 1}},
        {1, 0.9F, 4, false, Stats::human, {0, 0, 0}},  // still tracked
        {0, 0.9F, 4, true, Stats::human, {0, 0, 0}},   // no result yet
    };
    for (const auto& c : cases) {
        Stats stats(0);
        stats.countTrackedPeople({person(c.result, c.score, c.scored, c.deletable)});
        const auto& row = stats.getFrame()[c.category];
        EXPECT_EQ(c.inOutNo[0], row[Stats::in]) << "result " << c.result;
        EXPECT_EQ(c.inOutNo[1], row[Stats::out]) << "result " << c.result;
        EXPECT_EQ(c.inOutNo[2], row[Stats::no]) << "result " << c.result;
    }
}

TEST(HumanDetectionStatisticsTest, APersonListedOverSeveralFramesCountsOnce)
{
    Stats stats(0);
    const auto p = person(1, 0.9F, 3);
    // The same person object is listed in three frames, yet the period ends with a single human
    // "in", so a person is counted only once across frames.
    for (int frame = 0; frame < 3; ++frame) {
        stats.countTrackedPeople({p});
        stats.logHumanDetection(1, nullptr);
        stats.clearFrame();
    }
    EXPECT_EQ(1, stats.getPeriod()[Stats::human][Stats::in]);
}

TEST(HumanDetectionStatisticsTest, PerRegionCrossingsCountAsResults)
{
    auto in = std::make_shared<Incounter<cv::Point>>(std::vector<cv::Point>{{0, 50}, {159, 50}},
                                                     std::vector<cv::Point>{}, std::vector<cv::Point>{},
                                                     std::vector<cv::Point>{}, false, false, 0, "1");
    auto out = std::make_shared<Outcounter<cv::Point>>(std::vector<cv::Point>{{159, 60}, {0, 60}},
                                                       std::vector<cv::Point>{}, std::vector<cv::Point>{},
                                                       std::vector<cv::Point>{}, false, false, 0, "1");
    auto entering = person(0, 0.9F, 2);
    // The in event carries a non-zero third value and the out event carries zero;
    // `countingResultOf` turns this into result 1 (in). A person whose only event is an out event
    // with value 9 gets result 5, which is counted under "no".
    entering->countingEvents.push_back({in, nullptr, 7});
    entering->countingEvents.push_back({out, nullptr, 0});
    auto turning = person(0, 0.9F, 2);
    turning->countingEvents.push_back({out, nullptr, 9});
    EXPECT_EQ(1, Stats::countingResultOf(*entering));
    EXPECT_EQ(5, Stats::countingResultOf(*turning));
    Stats stats(0);
    stats.countTrackedPeople({entering, turning});
    EXPECT_EQ(1, stats.getFrame()[Stats::human][Stats::in]);
    EXPECT_EQ(1, stats.getFrame()[Stats::human][Stats::no]);
}

TEST(HumanDetectionStatisticsTest, RowsEveryFiveMinutesAtTheBoundaryEvenWhenEmpty)
{
    testsupport::HandlerRoot root;
    auto& table = root.handler().getHumanDetectLogTable();
    const std::string database = root.root.file("/home/pi/Kestrine/humanDetectLog.db");
    // 1000 is rounded down to a multiple of 300.
    Stats stats(1000);  // period starts at 900
    EXPECT_EQ(900, stats.getLastLogTime());

    stats.countTrackedPeople({person(3, 0.1F, 2)});
    EXPECT_FALSE(stats.logHumanDetection(1200, &table));  // 900 + 300 is not yet past
    stats.clearFrame();
    // A pause of more than five minutes: the row takes the current boundary.
    EXPECT_TRUE(stats.logHumanDetection(2150, &table));
    stats.clearFrame();
    // 2401 is past 2100 + 300, so a second row is written at 2400.
    EXPECT_TRUE(stats.logHumanDetection(2401, &table));  // nothing counted: a row of zeros

    const auto rows = testsupport::queryRows(
        database, "SELECT timestamp, nonHumanInCount, nonHumanOutCount, humanInCount FROM humanDetectLog "
                  "ORDER BY timestamp;");
    // The call at 1200 wrote nothing, so only two rows exist.
    ASSERT_EQ(2U, rows.size());
    EXPECT_EQ((std::vector<std::string>{"2100", "1", "1", "0"}), rows[0]);
    EXPECT_EQ((std::vector<std::string>{"2400", "0", "0", "0"}), rows[1]);
}

}
