/*
 * Exercises the TFLite human classifier through a scripted model loader in three ways. It checks
 * how at most six detections are chosen for scoring, how they are scored from a remapped frame,
 * and how the classifier disables itself when a model fails to load. The fixture sends debug
 * output into a string stream for each test. make builds a new classifier with a new loader, and
 * all loaders share one script, so loads and scores can be checked per instance. Detections are
 * synthetic points along one row, and picked reads back the ones the classifier flagged.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "classify/HumanModelIdentificationTflite.h"
#include "params/ParamTable.h"
#include "storage/DatabaseLogger.h"
#include "tests/support/ScriptedClassifier.h"
#include "tests/support/TempRoot.h"
#include "tracking/People3d.h"
#include "util/Debug.h"

namespace {

using testsupport::ClassifierScript;
using testsupport::ScriptedModelLoader;

class HumanModelIdentificationTfliteTest : public ::testing::Test {
protected:
    // Console output is captured so log lines can be searched; TearDown detaches the stream before
    // it is destroyed.
    void SetUp() override { Debug::getInstance().setOutputForTesting(&console, true); }
    void TearDown() override { Debug::getInstance().setOutputForTesting(nullptr, false); }

    // A non-empty refuse makes the loader fail its loads. loader is replaced on every call, so it
    // always refers to the most recent instance's loader.
    std::unique_ptr<HumanModelIdentificationTflite> make(std::string refuse = "")
    {
        loader = std::make_shared<ScriptedModelLoader>(script, std::move(refuse));
        return std::make_unique<HumanModelIdentificationTflite>(
            params, logger, HumanModelIdentificationTflite::Options{"/model.tflite", loader, 26U});
    }

    // Ten detections along a row of the working image, floor x = index metres.
    static std::vector<tckCmn::humanPoint> detections(int count)
    {
        std::vector<tckCmn::humanPoint> points;
        for (int i = 0; i < count; ++i) {
            // Pixels run 10, 20, 30… along row 50, with head and body rectangles centred on each
            // pixel.
            tckCmn::humanPoint point(10 + 10 * i, 50);
            point.position = {static_cast<float>(i), 0.0F};
            point.height = 1.7F;
            point.headRect = {point.pixel.x - 3, 47, 6, 6};
            point.bodyRect = {point.pixel.x - 5, 45, 10, 10};
            points.push_back(point);
        }
        return points;
    }

    // Returns the indices of the points flagged classified, in list order.
    static std::vector<int> picked(const std::vector<tckCmn::humanPoint>& points)
    {
        std::vector<int> indices;
        for (std::size_t i = 0; i < points.size(); ++i)
            if (points[i].classified)
                indices.push_back(static_cast<int>(i));
        return indices;
    }

    testsupport::TempRoot root;
    DatabaseLogger logger;
    sqlDatabase::ParamTable params{nullptr};
    std::shared_ptr<ClassifierScript> script = std::make_shared<ClassifierScript>();
    std::shared_ptr<ScriptedModelLoader> loader;
    std::ostringstream console;
};

TEST_F(HumanModelIdentificationTfliteTest, PicksAtMostSixByZoneThenNearestPeople)
{
    // Zones on the 160 x 120 grid; the working image here is the grid itself.
    const std::vector<cv::Point> firstEight{{0, 0}, {85, 0}, {85, 119}, {0, 119}};
    // This zone starts at x = 40, so it takes in detection 3 (pixel 40) on its left edge.
    // firstEight ends at 85 and holds pixels 10 to 80, which are detections 0 to 7.
    const std::vector<cv::Point> borderOfFourth{{40, 0}, {159, 0}, {159, 119}, {40, 119}};
    // Builds tracked people at the given floor x positions; their pixels play no part here.
    auto near = [](std::vector<float> xs) {
        HumanModelIdentificationTflite::PeopleList people;
        for (const float x : xs) {
            tckCmn::humanPoint at(0, 0);
            at.position = {x, 0.0F};
            at.height = 1.7F;
            people.push_back(std::make_shared<tckPpl::People3d>(at, 1, nullptr));
        }
        return people;
    };
    struct Case {
        const char* name;
        int count;
        std::vector<cv::Point> zone;
        HumanModelIdentificationTflite::PeopleList people;
        std::vector<int> expected;  // empty: six, any
    };
    // For the people at x 9.0 and 7.2, each detection's distance to the nearer person is 9:0,
    // 7:0.2, 8:0.8, 6:1.2, 5:2.2, 4:3.2, so the six nearest are detections 4 to 9. With the
    // two-point zone, the person at 0 gives detections 0 to 5.
    const Case cases[] = {
        {"six or fewer: all, whatever the zone", 5, firstEight, {}, {0, 1, 2, 3, 4}},
        {"first six inside the zone", 10, firstEight, {}, {0, 1, 2, 3, 4, 5}},
        {"on the border counts inside", 10, borderOfFourth, {}, {3, 4, 5, 6, 7, 8}},
        {"nearest to the people", 10, {}, near({9.0F, 7.2F}), {4, 5, 6, 7, 8, 9}},
        {"a zone of two points is ignored", 10, {{0, 0}, {159, 119}}, near({0.0F}), {0, 1, 2, 3, 4, 5}},
        {"nobody tracked: a random six", 10, {}, {}, {}},
    };
    auto classifier = make();
    for (const Case& c : cases) {
        params.getEnvironment().getHumanDetectionZone() = c.zone;
        params.getScaledSetting().refresh({});
        auto points = detections(c.count);
        // A copy, used to check that picking only flags points and never reorders the detector's
        // list.
        const auto before = points;
        classifier->pickHumanPointsToClassify(points, c.people);
        const auto chosen = picked(points);
        if (c.expected.empty())
            EXPECT_EQ(6U, chosen.size()) << c.name;
        else
            EXPECT_EQ(c.expected, chosen) << c.name;
        for (std::size_t i = 0; i < points.size(); ++i)
            EXPECT_EQ(before[i].pixel, points[i].pixel) << c.name << ": the detector's list keeps its order";
    }

    // The random choice follows the injected seed.
    auto again = make();
    auto first = detections(10);
    auto second = detections(10);
    make()->pickHumanPointsToClassify(first, {});
    again->pickHumanPointsToClassify(second, {});
    EXPECT_EQ(picked(first), picked(second));
}

TEST_F(HumanModelIdentificationTfliteTest, ScoresPickedDetectionsAndSkipsRegionsLargerThanTheFrame)
{
    auto classifier = make();
    ASSERT_TRUE(classifier->isEnabled());
    // The working image is 160 × 120 in one colour. The maps send working x to raw 2x and leave y
    // unchanged.
    cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(100, 120, 140));
    cv::Mat mapX(120, 160, CV_32FC1);
    cv::Mat mapY(120, 160, CV_32FC1);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            mapX.at<float>(y, x) = static_cast<float>(2 * x);  // the raw frame is twice as wide
            mapY.at<float>(y, x) = static_cast<float>(y);
        }
    auto points = detections(3);
    // Mapped back, x from 0 to 159 spans raw 0 to 318, wider than the 160-wide frame, so this
    // point is neither scored nor flagged.
    points[2].bodyRect = {0, 0, 159, 50};  // wider than the frame once mapped back
    // The script returns 0.75 for every image it scores.
    script->fallback = 0.75F;
    classifier->process(points, frame, mapX, mapY, {});
    EXPECT_TRUE(points[0].classified);
    EXPECT_FLOAT_EQ(0.75F, points[0].humanScore);
    EXPECT_FLOAT_EQ(0.75F, points[1].humanScore);
    EXPECT_FALSE(points[2].classified);
    EXPECT_FLOAT_EQ(0.0F, points[2].humanScore);
    // The log counts only the two images actually scored.
    EXPECT_NE(std::string::npos, console.str().find("Human Classifier: classified 2 images"));
}

// A failed load disables the classifier (it then writes nothing); the next
// init loads again. Each instance holds its own interpreters.
TEST_F(HumanModelIdentificationTfliteTest, FailedLoadDisablesUntilALaterInit)
{
    auto working = make();
    testing::internal::CaptureStderr();
    // The loader refuses, the failure is reported on stderr, and this instance stays disabled.
    auto failing = make("no such file");
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, reported.find("Human/noise classifier is disabled.")) << reported;
    EXPECT_FALSE(failing->isEnabled());
    EXPECT_TRUE(working->isEnabled()) << "a second instance never replaces the first one's models";

    auto points = detections(2);
    // A disabled classifier flags nothing.
    failing->process(points, cv::Mat(120, 160, CV_8UC3), cv::Mat(), cv::Mat(), {});
    EXPECT_FALSE(points[0].classified);

    loader->refuse.clear();
    failing->init();
    EXPECT_TRUE(failing->isEnabled());
    // The paths the loader recorded: the refused attempt, then two successful interpreter loads on
    // the second init.
    EXPECT_EQ(3U, loader->loadedPaths.size()) << "one failed attempt, then two interpreters";
}

}
