/*
 * Tests the object stage: distanceToCustomLine measures a point against a polyline, and
 * calcaluteThreeDObject sums an object's valid points and their distance to the nearer of the in
 * and out lines. filterNotQualifyObjects keeps at most one object per pass. A full ObjectAnalyzer
 * run gathers objects from point images and leaves a JSON entry in its log file, which the tests
 * read after the analyzer is gone.
 */
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "detection/DistanceToCustomLine.h"
#include "detection/ObjectAnalyzer.h"
#include "tests/support/DetectionSettings.h"
#include "tests/support/FlatPointImage.h"
#include "tests/support/TempRoot.h"

namespace {

using Object = ObjectAnalyzer::threeDObject;

// A point image of n valid points all at (x, y) on the floor.
cv::Mat pointsAt(int n, float x, float y)
{
    // Every column is the same point (x, y) with z 2.0, so all n points share one distance to the
    // lines.
    return cv::Mat(1, n, CV_32FC3, cv::Scalar(x, y, 2.0F));
}

// Sets only the two fields the filter cases vary: the point count and the mean line distance.
Object object(unsigned int validCount, float meanLineDistance)
{
    Object o;
    o.validCount = validCount;
    o.meanLineDistance = meanLineDistance;
    return o;
}

TEST(ObjectAnalyzerTest, DistanceToAPolyline)
{
    const std::vector<cv::Point2f> line{{0, 0}, {2, 0}};  // positive side: y > 0
    struct Case {
        cv::Point2f point;
        bool positiveOnly;
        float expected;
    };
    // A point on the positive side gives its distance. On the negative side, positiveOnly yields
    // the -1 marker, and otherwise the plain distance is returned. At x = 5, past the segment's
    // end, the distance to the extended line (1) is still taken.
    const Case cases[] = {
        {{1, 0.5F}, true, 0.5F},
        {{1, -0.5F}, true, -1.0F},  // on the negative side only
        {{1, -0.5F}, false, 0.5F},
        {{5, -1.0F}, false, 1.0F},  // the infinite line counts beyond the segment
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(c.expected, distanceToCustomLine(line, c.point, c.positiveOnly))
            << c.point << " " << c.positiveOnly;
    const std::vector<cv::Point2f> single{{0, 0}};
    // A one-point line has no segment: the result is -1 when only the positive side counts, and
    // float max otherwise.
    EXPECT_EQ(-1.0F, distanceToCustomLine(single, cv::Point2f(1, 1), true));
    EXPECT_EQ(std::numeric_limits<float>::max(), distanceToCustomLine(single, cv::Point2f(1, 1), false));
}

TEST(ObjectAnalyzerTest, ObjectStatisticsTakeTheNearerLineOnEitherSide)
{
    const std::vector<cv::Point2f> in{{-5, 0}, {5, 0}};
    const std::vector<cv::Point2f> out{{-5, 2.3F}, {5, 2.3F}};
    // At y = 0.3 and y = -0.3 the in line at y = 0 is nearer than the out line at 2.3, so four
    // points give a sum of 1.2 and a mean of 0.3 either way.
    for (const float y : {0.3F, -0.3F}) {
        Object o;
        o.points = pointsAt(4, 1.0F, y);
        ASSERT_TRUE(o.calcaluteThreeDObject(in, out));
        EXPECT_EQ(4U, o.validCount);
        EXPECT_NEAR(1.2F, o.distanceSum, 1e-5);
        EXPECT_NEAR(0.3F, o.meanLineDistance, 1e-6);
        EXPECT_FLOAT_EQ(1.0F, o.meanX);
    }
    Object empty;
    empty.points = cv::Mat(1, 3, CV_32FC3, cv::Scalar(0, 0, 10000));
    // Points with z 10000 yield no object, and the call reports false.
    EXPECT_FALSE(empty.calcaluteThreeDObject(in, out));
}

TEST(ObjectAnalyzerTest, OnlyTheLargestQualifyingObjectOfAPassStays)
{
    struct Case {
        std::vector<Object> objects;
        int expectedIndex;  // -1: none stays
    };
    // From the cases: an object needs more than 300 points and a mean line distance under 0.6
    // (0.59 passes, 0.6 fails). Among qualifying objects, the larger count wins.
    const Case cases[] = {
        {{object(300, 0.1F)}, -1},
        {{object(301, 0.59F)}, 0},
        {{object(900, 0.6F)}, -1},
        {{object(500, 0.2F), object(800, 0.2F)}, 1},
        {{object(800, 0.2F), object(800, 0.3F)}, 1},  // a tie goes to the later one
    };
    for (const auto& c : cases) {
        // Copied because the filter removes entries in place, and the original is still needed for
        // the expected values.
        std::vector<Object> objects = c.objects;
        ObjectAnalyzer::filterNotQualifyObjects(objects);
        if (c.expectedIndex < 0) {
            EXPECT_TRUE(objects.empty());
            continue;
        }
        ASSERT_EQ(1U, objects.size());
        EXPECT_EQ(c.objects[c.expectedIndex].validCount, objects[0].validCount);
        EXPECT_EQ(c.objects[c.expectedIndex].meanLineDistance, objects[0].meanLineDistance);
    }
}

class ObjectAnalyzerRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.environment.getCeilingHeight() = 3.0F;
        settings.environment.getThreshold() = 0.5F;
        // The in and out lines lie 0.1 m either side of y = 0 and run in opposite directions.
        settings.environment.getInLine3D() = {{-2.0F, 0.1F}, {2.0F, 0.1F}};
        settings.environment.getOutLine3D() = {{2.0F, -0.1F}, {-2.0F, -0.1F}};
        settings.tracking.getBlobMinSize() = 0.01F;
        settings.scaled.minBlobArea = 10.0F;
    }
    // A box 0.8 m high, 20 x 20 pixels (0.4 x 0.4 m), next to the lines.
    cv::Mat sceneWithBox() const
    {
        cv::Mat heights(120, 160, CV_32F, cv::Scalar(0.0F));
        heights(cv::Rect(70, 55, 20, 20)).setTo(0.8F);
        // The 20 x 20 pixels of height 0.8 give the 400 valid points expected of the first object.
        return testsupport::flatPointImage(heights, 3.0F, 0.02F);
    }

    testsupport::TempRoot root;
    testsupport::DetectionSettings settings;
    std::string logPath = root.file("/home/pi/projects/Ombrevale/object.txt");
};

TEST_F(ObjectAnalyzerRunTest, FivePassesOnAStillObjectLogOneErrorEntry)
{
    nlohmann::json earlier = nlohmann::json::array({{{"Time", 1}}, {{"Time", 2}}, {{"Time", 3}}});
    root.writeFile("/home/pi/projects/Ombrevale/object.txt", earlier.dump());
    {
        // The analyzer lives in its own block, so the log file is read only after it is destroyed.
        // 14 is the time value expected in the new entry.
        ObjectAnalyzer analyzer(settings.params(), nullptr, logPath, 14);
        analyzer.init();
        // Each of the passLimit passes succeeds. The following call returns false, and the five
        // objects already gathered stay.
        for (int pass = 0; pass < ObjectAnalyzer::passLimit; ++pass)
            ASSERT_TRUE(analyzer.gatherThreeDObjects(sceneWithBox()));
        EXPECT_FALSE(analyzer.gatherThreeDObjects(sceneWithBox()));
        EXPECT_EQ(5U, analyzer.getObjects().size());
        EXPECT_EQ(400U, analyzer.getObjects()[0].validCount);
    }
    const nlohmann::json log = nlohmann::json::parse(root.readFile("/home/pi/projects/Ombrevale/object.txt"));
    // Three earlier entries plus the one this run appended.
    ASSERT_EQ(4U, log.size());
    EXPECT_EQ(14, log[3]["Time"]);
    EXPECT_EQ(true, log[3]["Error"]);
    EXPECT_NEAR(0.0, log[3]["X"].get<double>(), 1e-6);
    // Pretty-printed with four spaces, keys in order.
    EXPECT_NE(std::string::npos, root.readFile("/home/pi/projects/Ombrevale/object.txt").find("\n        \"Error\": true,\n        \"Time\": 14,"));
}

TEST_F(ObjectAnalyzerRunTest, ABrokenOrForeignLogIsStartedAnew)
{
    // Unparsable text and a JSON object that is not an array are both reported through
    // getLogProblem. Each is replaced by a fresh array holding only this run's entry.
    for (const char* text : {"{broken", "{\"Time\": 1}"}) {
        root.writeFile("/home/pi/projects/Ombrevale/object.txt", text);
        {
            ObjectAnalyzer analyzer(settings.params(), nullptr, logPath, 9);
            EXPECT_FALSE(analyzer.getLogProblem().empty()) << text;
        }
        const nlohmann::json log = nlohmann::json::parse(root.readFile("/home/pi/projects/Ombrevale/object.txt"));
        ASSERT_TRUE(log.is_array()) << text;
        ASSERT_EQ(1U, log.size()) << text;
        EXPECT_EQ(false, log[0]["Error"]);  // no pass ran: no statistics
        EXPECT_EQ(-1.0, log[0]["X"]);
    }
}

}
