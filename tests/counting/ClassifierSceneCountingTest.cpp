#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include <omp.h>

#include "classify/HumanModelIdentificationTflite.h"
#include "classify/StaffExclusion.h"
#include "sim/SceneGroundTruth.h"
#include "sim/SceneScript.h"
#include "sim/StandInClassifierModels.h"
#include "sim/StereoSceneRenderer.h"
#include "tests/support/InstalledDeviceScene.h"
#include "util/DevicePath.h"
#include "util/ProcessQueue.h"

namespace {

// Rendered scenes counted by the program's analyzer on an installed device
// root whose classifier model files are the stand-in models, written at the
// start of each test.
class ClassifierSceneCountingTest : public testsupport::InstalledDeviceScene {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(install(true));
        ASSERT_TRUE(inference::StandInClassifierModels::write(
            devicePath(projectFolder + "SE_mobilenetv2_0.5_retrained_0.9880_lowlatency.tflite"),
            devicePath(projectFolder + "HN_mobilenetv2_0.5_0.9765_lowlatency.tflite")));
        setParameter("InLine", "0,60|159,60");
        setParameter("OutLine", "159,60|0,60");
    }

    void start()
    {
        openHandler();
        handler->refresh();
        openCounting(true);
        openVerification();
        makeAnalyzer();
    }

    NormalCounter& counter() { return normalCounter(); }

    // Renders the scene and one more second, one analysis job per frame on
    // one worker as the camera posts them; then lets the staff jobs finish.
    int play(const stereoSim::SceneScript& scene, const stereoSim::StereoSceneRenderer& renderer)
    {
        const int frames = static_cast<int>(scene.duration() * fps) + static_cast<int>(fps);
        ProcessQueue queue(20, 0, 0);
        for (int index = 0; index < frames; ++index) {
            const cv::Mat frame = renderer.render(scene, index / fps, index);
            while (queue.getQueueSize() >= 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(queue.push([this, frame, index] {
                analyzer->analyze(frame, index + 1, static_cast<float>(1.0 / fps));
            }));
        }
        std::promise<void> done;
        EXPECT_TRUE(queue.push([&done] { done.set_value(); }));
        EXPECT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::minutes(5)));
        return frames;
    }

    // Counts one walker of a scene alone, its path moved to start at once;
    // the ground truth must see it enter once.
    std::pair<int, int> countAlone(stereoSim::SceneScript::Person walker)
    {
        const double shift = walker.path.front().time;
        for (auto& waypoint : walker.path)
            waypoint.time -= shift;
        stereoSim::SceneScript scene("alone", 3);
        scene.addPerson(walker);
        stereoSim::StereoSceneRenderer::Settings settings;
        settings.frameSize = {640, 240};
        const stereoSim::StereoSceneRenderer renderer(rig, settings, 7);
        const int frames = play(scene, renderer);
        const auto expected = truth(scene, renderer, frames);
        EXPECT_EQ(1, expected.in);
        EXPECT_EQ(0, expected.out);
        return countedTotals();
    }

    int eventRows(int metric, int type) const
    {
        return InstalledDeviceScene::eventRows("MetricID = " + std::to_string(metric) +
                                               " AND PeopleTypeID = " + std::to_string(type));
    }

    stereoSim::SceneGroundTruth::Crossings truth(const stereoSim::SceneScript& scene,
                                                 const stereoSim::StereoSceneRenderer& renderer, int frames) const
    {
        stereoSim::SceneGroundTruth::Settings settings;
        settings.line = {{0, 60}, {159, 60}};
        return stereoSim::SceneGroundTruth(renderer, settings).crossings(scene, frames, fps);
    }
};

// Two walkers cross the line; the one going out wears a staff tag. The
// staff-tag classifier marks that walker as staff before the line, so its
// crossing is written as a staff event and the others are counted.
TEST_F(ClassifierSceneCountingTest, TaggedWalkerIsExcludedAndTheOthersCount)
{
    setParameter("StaffExclusion", "1");
    setParameter("humanDetectionTflite", "2");
    start();
    ASSERT_NE(nullptr, counter().getStaffExclusion());
    ASSERT_TRUE(counter().getStaffExclusion()->isModelLoaded());

    stereoSim::SceneScript scene("staff", 7);
    auto plain = stereoSim::SceneScript::walker(1, 1.78, {-0.45, 2.6}, {-0.45, -2.6}, 0.0, 1.3);
    auto tagged = stereoSim::SceneScript::walker(2, 1.86, {0.45, -2.6}, {0.45, 2.6}, 0.5, 1.3);
    tagged.wearsTag = true;
    tagged.shirtColour = {150, 70, 40};
    scene.addPerson(plain);
    scene.addPerson(tagged);

    stereoSim::StereoSceneRenderer::Settings settings;
    settings.frameSize = {1280, 480};
    const stereoSim::StereoSceneRenderer renderer(rig, settings, 7);
    const int frames = play(scene, renderer);
    const auto expected = truth(scene, renderer, frames);
    ASSERT_EQ(1, expected.in);
    ASSERT_EQ(1, expected.out);

    EXPECT_EQ(std::make_pair(1, 0), countedTotals());
    EXPECT_EQ(1, eventRows(1, 1));
    EXPECT_EQ(0, eventRows(2, 1));
    EXPECT_EQ(1, eventRows(2, 2));
    EXPECT_NE(std::string::npos, console.str().find("== Staff Exclusion::Staff Found =="));
}

// The human-versus-noise classifier on (its default) with the stand-in
// model: every walker of a clean scene is judged human and counted.
TEST_F(ClassifierSceneCountingTest, HumanClassifierKeepsTheCountsOfCleanScenes)
{
    setParameter("humanDetectionTflite", "1");
    start();
    ASSERT_NE(nullptr, counter().getHumanClassifier());
    ASSERT_TRUE(counter().getHumanClassifier()->isEnabled());

    const auto scene = stereoSim::SceneScript::named("random", 7, 3.0, 5, 14.0);
    stereoSim::StereoSceneRenderer::Settings settings;
    settings.frameSize = {640, 240};
    const stereoSim::StereoSceneRenderer renderer(rig, settings, 7);
    const int frames = play(scene, renderer);
    const auto expected = truth(scene, renderer, frames);
    ASSERT_GT(expected.in + expected.out, 0);

    EXPECT_EQ(std::make_pair(expected.in, expected.out), countedTotals());
    EXPECT_EQ(expected.in, eventRows(1, 1));
    EXPECT_EQ(expected.out, eventRows(2, 1));
    EXPECT_NE(std::string::npos, console.str().find("Human Classifier: classified "));
}

// A grey-haired walker of the random scene comes into view at the bottom
// edge and is straight under the camera within a second, where the picture
// shows the top of the head framed by the shoulders: the human classifier
// must judge that view human too, or the young track is dropped as noise
// just before the line and the crossing is lost.
TEST_F(ClassifierSceneCountingTest, HumanClassifierKeepsAWalkerSeenFromStraightAbove)
{
    setParameter("humanDetectionTflite", "1");
    start();
    ASSERT_TRUE(counter().getHumanClassifier()->isEnabled());

    const auto walker = stereoSim::SceneScript::named("random", 3, 3.0, 4, 20.0).getPeople().at(3);
    ASSERT_EQ(cv::Vec3b(150, 150, 150), walker.hairColour);
    EXPECT_EQ(std::make_pair(1, 0), countAlone(walker));
    EXPECT_EQ(1, eventRows(1, 1));
}

// A tall grey-haired walker of the long random stream in a pale green shirt
// crosses the view on a slant: every crop of it holds much floor around the
// shirt. It must still be judged human all the way and its entry written as
// a person's, not as noise's.
TEST_F(ClassifierSceneCountingTest, HumanClassifierKeepsAPaleShirtedWalkerAmidTheFloor)
{
    setParameter("humanDetectionTflite", "1");
    start();
    ASSERT_TRUE(counter().getHumanClassifier()->isEnabled());

    const auto people = stereoSim::SceneScript::named("random", 3, 3.0, 110, 300.0).getPeople();
    const auto walker = std::find_if(people.begin(), people.end(), [](const auto& p) { return p.id == 80; });
    ASSERT_NE(people.end(), walker);
    ASSERT_EQ(cv::Vec3b(150, 150, 150), walker->hairColour);
    ASSERT_EQ(cv::Vec3b(93, 150, 104), walker->shirtColour);
    EXPECT_EQ(std::make_pair(1, 0), countAlone(*walker));
    EXPECT_EQ(1, eventRows(1, 1));
    EXPECT_EQ(0, eventRows(1, 0));
}

// Where the runtime gives the classifier a team of one thread (no parallel
// team allowed, as inside another parallel region or under a thread limit),
// every picked detection is still scored: two walkers crossing side by side
// are both judged human and counted.
TEST_F(ClassifierSceneCountingTest, HumanClassifierScoresEveryPickedDetectionInAOneThreadTeam)
{
    setParameter("humanDetectionTflite", "1");
    start();
    ASSERT_TRUE(counter().getHumanClassifier()->isEnabled());

    stereoSim::SceneScript scene("side-by-side", 5);
    scene.addPerson(stereoSim::SceneScript::walker(1, 1.78, {-0.5, 2.6}, {-0.5, -2.6}, 0.0, 1.3));
    scene.addPerson(stereoSim::SceneScript::walker(2, 1.70, {0.5, -2.6}, {0.5, 2.6}, 0.0, 1.3));
    stereoSim::StereoSceneRenderer::Settings settings;
    settings.frameSize = {640, 240};
    const stereoSim::StereoSceneRenderer renderer(rig, settings, 7);

    // The analysis runs on this thread, whose runtime allows no parallel team.
    const int levels = omp_get_max_active_levels();
    omp_set_max_active_levels(0);
    const int frames = static_cast<int>(scene.duration() * fps) + static_cast<int>(fps);
    for (int index = 0; index < frames; ++index)
        analyzer->analyze(renderer.render(scene, index / fps, index), index + 1, static_cast<float>(1.0 / fps));
    omp_set_max_active_levels(levels);
    const auto expected = truth(scene, renderer, frames);
    ASSERT_EQ(1, expected.in);
    ASSERT_EQ(1, expected.out);
    EXPECT_EQ(std::make_pair(1, 1), countedTotals());
}

}
