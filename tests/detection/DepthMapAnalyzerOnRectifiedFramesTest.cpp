/*
 * Runs rendered stereo frames through a calibrated rectifier into the depth-map detector, as the
 * counter does, and compares each head point with the scene's ground truth. The constructor writes
 * the rig's calibration files, makes and initialises the rectifier from the harness, then
 * initialises the detector. detect renders one side-by-side frame, rectifies it into a point
 * image, wraps that with an optional foreground mask and no noise map, and returns the detector's
 * points together with the truth for the same moment.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "detection/DepthMapAnalyzer.h"
#include "sim/SceneGroundTruth.h"
#include "sim/StereoSceneRenderer.h"
#include "tests/support/DetectionSettings.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/RectifierHarness.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"

using stereoSim::SceneGroundTruth;
using stereoSim::SceneScript;
using stereoSim::StereoRig;
using stereoSim::StereoSceneRenderer;
using tckCmn::humanPoint;

namespace {

// Rendered side-by-side frames through the calibrated rectifier into the
// detector, as the counter runs them, at the 160 x 120 working size.
class DepthMapAnalyzerOnRectifiedFramesTest : public ::testing::Test {
protected:
    // Debug output is captured first, so messages from rectifier and detector setup land in
    // `console`.
    DepthMapAnalyzerOnRectifiedFramesTest()
    {
        Debug::getInstance().setOutputForTesting(&console, true);
        // The rig's files are written before the rectifier is made from the harness and
        // initialised.
        testsupport::RectifierHarness::writeRigFiles(rig, {10}, std::nullopt);
        rectifier = harness.make();
        rectifier->init();
        detector.init();
    }
    ~DepthMapAnalyzerOnRectifiedFramesTest() override { Debug::getInstance().setOutputForTesting(nullptr, false); }

    struct Frame {
        std::vector<humanPoint> points;
        std::vector<SceneGroundTruth::PersonTruth> truth;
    };

    // The renderer's seed is fixed at 11 and the scene is rendered and judged at time 1.0, so
    // every call with the same scene gives the same frame.
    Frame detect(const SceneScript& scene, cv::Size frameSize = {640, 240}, const cv::Mat& foreground = cv::Mat())
    {
        StereoSceneRenderer::Settings settings;
        settings.frameSize = frameSize;
        const StereoSceneRenderer renderer(rig, settings, 11);
        const cv::Mat frame = renderer.render(scene, 1.0, 3);
        cv::Mat pair, points;
        // The rectifier must succeed; it fills the point image the detector reads.
        EXPECT_TRUE(rectifier->process(frame, pair, &points, false));
        const cv::Mat noNoise;
        auto mats = std::make_shared<DetectionInterface::DepthMapAnalyzerMats>(points, foreground, noNoise);
        return {*detector.process(mats, true), SceneGroundTruth(renderer, {}).frame(scene, 1.0)};
    }

    // People get ids 1, 2, ... in list order, matching the ids in the ground truth.
    static SceneScript standing(const std::vector<std::pair<cv::Point2d, double>>& people)
    {
        SceneScript scene("standing", 5);
        int id = 1;
        for (const auto& [at, height] : people) {
            scene.addPerson(SceneScript::stander(id, height, at, 0.7 * id, 0.0, 2.0));
            ++id;
        }
        return scene;
    }

    // Pairs a truth with the detection nearest on the floor; the list must not be empty, so
    // callers assert its size first.
    static const humanPoint& nearest(const std::vector<humanPoint>& points, const cv::Point2d& floor)
    {
        return *std::min_element(points.begin(), points.end(), [&](const humanPoint& a, const humanPoint& b) {
            return cv::norm(cv::Point2d(a.position) - floor) < cv::norm(cv::Point2d(b.position) - floor);
        });
    }

    std::ostringstream console;
    testsupport::TempRoot root;
    // Members are built in declaration order: root before the database that takes it, settings
    // before the detector built from its params.
    testsupport::ParamDatabase db{root};
    const StereoRig rig;
    testsupport::RectifierHarness harness;
    std::unique_ptr<Rectifier> rectifier;
    testsupport::DetectionSettings settings;
    DepthMapAnalyzer detector{settings.params()};
};

}

TEST_F(DepthMapAnalyzerOnRectifiedFramesTest, EveryPersonGivesOnePointAtItsHead)
{
    // The matcher's 7 x 7 window flattens the head tops (a few centimetres
    // low) and the smoothing of the blob pulls the maximum towards the side of
    // the body the camera sees (up to 3 px off the axis), hence the
    // tolerances: 4 px in the image, 7 cm in height, 6 cm on the floor.
    const auto scene = standing({{{-0.45, -0.4}, 1.80}, {{0.45, -0.4}, 1.64}, {{-0.45, 0.4}, 1.58},
                                 {{0.45, 0.4}, 1.86}});
    // The same scene at three times the frame size must give the same points, as both come to the
    // 160 x 120 working size.
    for (const cv::Size frameSize : {cv::Size(640, 240), cv::Size(1920, 720)}) {
        SCOPED_TRACE(::testing::Message() << frameSize);
        const Frame frame = detect(scene, frameSize);
        ASSERT_EQ(frame.points.size(), 4U);
        ASSERT_EQ(frame.truth.size(), 4U);
        for (const auto& person : frame.truth) {
            const humanPoint& point = nearest(frame.points, person.floor);
            EXPECT_LE(cv::norm(cv::Point2d(point.pixel) - person.headWorking), 4.0) << person.id;
            EXPECT_NEAR(point.height, person.height, 0.07) << person.id;
            EXPECT_LE(cv::norm(cv::Point2d(point.position) - person.floor), 0.06) << person.id;
        }
    }
}

TEST_F(DepthMapAnalyzerOnRectifiedFramesTest, ClosePairGivesOnePointAndAShortPersonNone)
{
    // Two people 0.3 m apart merge into one point, on the negative-x side of the 1.78 m person.
    const Frame pair = detect(standing({{{-0.15, 0.1}, 1.78}, {{0.15, 0.1}, 1.70}}));
    ASSERT_EQ(pair.points.size(), 1U);
    EXPECT_LT(pair.points[0].position.x, 0.0F);  // the taller one's side
    EXPECT_NEAR(pair.points[0].height, 1.78, 0.07);

    // The 1.20 m person gives no point; the only one is the 1.75 m person at (-0.5, 0).
    const Frame withChild = detect(standing({{{-0.5, 0.0}, 1.75}, {{0.6, 0.2}, 1.20}}));
    ASSERT_EQ(withChild.points.size(), 1U);
    EXPECT_LE(cv::norm(cv::Point2d(withChild.points[0].position) - cv::Point2d(-0.5, 0.0)), 0.08);
}

TEST_F(DepthMapAnalyzerOnRectifiedFramesTest, ForegroundMaskRemovesAPerson)
{
    const auto scene = standing({{{-0.6, 0.0}, 1.75}, {{0.6, 0.0}, 1.70}});
    ASSERT_EQ(detect(scene).points.size(), 2U);
    // Background over the right half of the zone rectangle (the whole image).
    cv::Mat foreground(detector.getZoneRect().size(), CV_8UC1, cv::Scalar(255));
    foreground.colRange(80, 160).setTo(0);
    const Frame frame = detect(scene, {640, 240}, foreground);
    ASSERT_EQ(frame.points.size(), 1U);
    EXPECT_LT(frame.points[0].position.x, 0.0F);
}
