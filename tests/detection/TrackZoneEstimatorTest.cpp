/*
 * Tests the track-zone estimator on a synthetic flat floor whose lines are stored in the parameter
 * database, and tests the line verdict of the zone evaluation. Each test installs the device
 * database and refreshes the handler. It writes InLine and OutLine rows with SQL, then refreshes
 * again so the param table sees them. It then builds an estimator whose refresh callback only
 * counts calls, and calls init with a point image before anything else. Results are checked on the
 * estimator, in the stored FloorSpace row and in the TrackZone.xml verdict file.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "detection/TrackZoneEstimator.h"
#include "detection/TrackZoneEvaluation.h"
#include "params/ParamHandler.h"
#include "storage/DeviceInstaller.h"
#include "tests/support/FlatPointImage.h"
#include "tests/support/HandlerRoot.h"
#include "tests/support/TempRoot.h"

using testsupport::queryValue;

namespace {

const std::string project = "/home/pi/projects/Ombrevale/";

class TrackZoneEstimatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The install has to succeed first, because the refresh and the scaled setting read from
        // the installed database.
        ASSERT_TRUE(deviceInstaller::install().ok());
        handler().refresh();
        // Scale and size come from the installed setting, so flatFloor matches the working image
        // and its pitch.
        scale = params().getScaledSetting().getScale();
        size = params().getScaledSetting().getSize();
    }
    ParamHandler& handler() { return root.handler(); }
    sqlDatabase::ParamTable& params() { return handler().getParamTable(); }
    void setParameter(const std::string& name, const std::string& value)
    {
        // This writes straight to the database; the handler only sees the new value after
        // refresh(), which is why each test refreshes before building an estimator. Name and value
        // are pasted into the SQL text as they are.
        testsupport::execSql(root.mainDatabase(),
                             "UPDATE param SET value = '" + value + "' WHERE param = '" + name + "';");
    }
    std::string stored(const std::string& name)
    {
        return queryValue(root.mainDatabase(), "SELECT value FROM param WHERE param = '" + name + "';");
    }
    // Flat floor 3 m below, 2 cm per grid pixel whatever the working size.
    cv::Mat flatFloor() const
    {
        // The zero matrix only gives the size; the returned image holds a 3-float point per pixel,
        // read later as x and y.
        return testsupport::flatPointImage(cv::Mat(size, CV_32F, cv::Scalar(0.0F)), 3.0F, 0.02F / scale);
    }
    TrackZoneEstimator makeEstimator()
    {
        // The callback stands in for a parameter refresh, so tests can count how often the
        // estimator asks for one.
        return TrackZoneEstimator(params(), project, [this] { ++refreshRequests; });
    }

    testsupport::HandlerRoot root;
    float scale = 1.0F;
    cv::Size size;
    int refreshRequests = 0;
};

// With no OutLine, init stores the InLine with its ends swapped and asks for one refresh:
// 10,50|150,50 becomes 150,50|10,50, so the out line starts where the in line ends.
TEST_F(TrackZoneEstimatorTest, AMissingLineIsTheDrawnOneReversed)
{
    setParameter("InLine", "10,50|150,50");
    setParameter("OutLine", "");
    handler().refresh();
    TrackZoneEstimator estimator = makeEstimator();
    estimator.init(flatFloor());
    EXPECT_TRUE(estimator.isReady());
    EXPECT_EQ("150,50|10,50", stored("OutLine"));
    EXPECT_EQ(1, refreshRequests);
    ASSERT_EQ(2U, estimator.getOutLine().size());
    EXPECT_EQ(estimator.getInLine()[1], estimator.getOutLine()[0]);
}

// With both lines empty the estimator is never ready: estimateTrackZone returns -1, FloorSpace
// keeps its old value and no verdict file is written.
TEST_F(TrackZoneEstimatorTest, NoLinesOrNoPointsMeansNothingIsEstimated)
{
    setParameter("InLine", "");
    setParameter("OutLine", "");
    handler().refresh();
    const std::string floorSpace = stored("FloorSpace");
    TrackZoneEstimator estimator = makeEstimator();
    estimator.init(flatFloor());
    EXPECT_FALSE(estimator.isReady());
    EXPECT_EQ(-1, estimator.estimateTrackZone());
    EXPECT_EQ(floorSpace, stored("FloorSpace"));
    EXPECT_FALSE(root.root.exists(project + "TrackZone.xml"));
}

TEST_F(TrackZoneEstimatorTest, ZoneFromTheLinesIsStoredAndJudged)
{
    setParameter("InLine", "20,50|140,50");
    setParameter("OutLine", "140,70|20,70");
    handler().refresh();
    TrackZoneEstimator estimator = makeEstimator();
    estimator.init(flatFloor());
    ASSERT_TRUE(estimator.isReady());
    estimator.estimateTrackZone();
    // One estimate uses up readiness; isReady is false again afterwards.
    EXPECT_FALSE(estimator.isReady());
    EXPECT_GE(refreshRequests, 1);

    // Order before the hull: out 1, in 0, zone points of in 0 and 1, in 1, out 0, zone points of out 0 and 1.
    const auto& zone = estimator.getZone();
    // Eight points: the four line ends and one zone point per end, each pushed 75 grid pixels away
    // from the lines. In 0 at y 50 would reach 50 - 75 = -25 and is held at 0.
    ASSERT_EQ(8U, zone.size());
    EXPECT_EQ(cv::Point(20, 70), zone[0]);
    EXPECT_EQ(cv::Point(20, 50), zone[1]);
    EXPECT_EQ(cv::Point(140, 50), zone[4]);
    EXPECT_EQ(cv::Point(140, 70), zone[5]);
    // Each vertex moved 1.5 m (75 grid pixels) across its line, to the image edge.
    EXPECT_EQ(0, zone[2].y);
    EXPECT_NEAR(20, zone[2].x, 1);
    // Out 0 at y 70 moves the other way, to 70 + 75 = 145, and is held at the last row, 119.
    EXPECT_NEAR(119, zone[6].y, 1);

    const std::string stored = this->stored("FloorSpace");
    EXPECT_FALSE(stored.empty());
    EXPECT_NE(std::string::npos, stored.find(",0|"));  // the hull reaches the top edge

    // Each node of the verdict file must hold one of the four verdict words; FloorSpace and InLine
    // must be OK for these lines.
    cv::FileStorage verdict(root.root.file(project + "TrackZone.xml"), cv::FileStorage::READ);
    ASSERT_TRUE(verdict.isOpened());
    for (const char* node : {"InLine", "OutLine", "FloorSpace"}) {
        const std::string value = static_cast<std::string>(verdict[node]);
        EXPECT_TRUE(value == "OK" || value == "tooSmall" || value == "notEnough" || value == "broken")
            << node << ": " << value;
    }
    EXPECT_EQ("OK", static_cast<std::string>(verdict["FloorSpace"]));
    EXPECT_EQ("OK", static_cast<std::string>(verdict["InLine"]));

    // The refresh brings the stored zone into the live set.
    handler().refresh();
    EXPECT_FALSE(params().getEnvironment().getFloorSpace().empty());
}

// convert3DPointback2DPoint starts at the given tolerance and widens it until some pixel matches.
// The loop below finds the first tolerance, in 0.01 steps, at which any pixel lies within that L1
// distance of the target. Every returned pixel must lie within it.
TEST_F(TrackZoneEstimatorTest, MovedFloorPointsFindPixelsAtTheFirstTolerance)
{
    setParameter("InLine", "20,50|140,50");
    setParameter("OutLine", "140,70|20,70");
    handler().refresh();
    TrackZoneEstimator estimator = makeEstimator();
    estimator.init(flatFloor());
    const cv::Mat image = flatFloor();
    // Halfway between pixels diagonally: nearest pixels at 0.02 (L1) or more.
    const float pitch = 0.02F / scale;
    const cv::Point2f target(pitch * 0.5F, pitch * 0.5F);
    const std::vector<cv::Point> found = estimator.convert3DPointback2DPoint(target, 0.01F);
    ASSERT_FALSE(found.empty());
    float reached = 0.01F;
    while (true) {
        bool any = false;
        for (int r = 0; r < image.rows && !any; ++r)
            for (int c = 0; c < image.cols && !any; ++c) {
                const cv::Vec3f p = image.at<cv::Vec3f>(r, c);
                any = std::fabs(target.x - p[0]) + std::fabs(target.y - p[1]) < reached;
            }
        if (any)
            break;
        reached += 0.01F;
    }
    for (const auto& pixel : found) {
        const cv::Vec3f p = image.at<cv::Vec3f>(pixel);
        EXPECT_LT(std::fabs(target.x - p[0]) + std::fabs(target.y - p[1]), reached);
    }
    // A target far off the floor finds nothing, after the last tolerance.
    EXPECT_TRUE(estimator.convert3DPointback2DPoint({50.0F, 50.0F}, 0.01F).empty());
}

TEST_F(TrackZoneEstimatorTest, PointsWithoutCandidatesAreProjectedByTheAverageDistance)
{
    setParameter("InLine", "20,50|140,50");
    setParameter("OutLine", "140,70|20,70");
    handler().refresh();
    TrackZoneEstimator estimator = makeEstimator();
    estimator.init(flatFloor());
    TrackZonePoint withCandidate;
    withCandidate.imagePoint = {50, 50};
    withCandidate.imageAngle = static_cast<float>(M_PI / 2);
    withCandidate.set2DPoint({{70, 50}});  // 20 px away, across rather than ahead: not taken
    TrackZonePoint without;
    without.imagePoint = {60, 10};
    without.imageAngle = static_cast<float>(M_PI / 2);
    std::vector<TrackZonePoint> points{withCandidate, without};
    // The one candidate is 20 px from its point, so the average is 20, even though the candidate
    // itself is not taken.
    EXPECT_EQ(20, TrackZoneEstimator::findAverageDistanceFor2D(points));
    estimator.postProcessFloorSpace(points);
    // An angle of pi/2 moves the point 20 px towards smaller y: 50 becomes 30.
    EXPECT_EQ(cv::Point(50, 30), points[0].zonePoint);
    EXPECT_EQ(cv::Point(60, 0), points[1].zonePoint);  // 20 px up, held at the edge
    // With no point holding a candidate there is nothing to average, and -1 comes back.
    EXPECT_EQ(-1, TrackZoneEstimator::findAverageDistanceFor2D({without}));
}

// Each case pairs three class counts with the verdict lineVerdict must give for them; the second
// and fourth cases differ from OK and tooSmall only in their counts.
TEST(TrackZoneEvaluationTest, LineVerdicts)
{
    struct Case {
        TrackZoneEvaluation::ClassCounts counts;
        const char* verdict;
    };
    const Case cases[] = {
        {{12, 30, 40}, "OK"},
        {{5, 30, 40}, "notEnough"},
        {{3, 4, 10}, "tooSmall"},
        {{0, 0, 11}, "notEnough"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.verdict, TrackZoneEvaluation::lineVerdict(c.counts));
}

}
