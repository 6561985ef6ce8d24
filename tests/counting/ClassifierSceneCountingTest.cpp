#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include <omp.h>

#include "storage/DeviceInstaller.h"
#include "classify/HumanModelIdentificationTflite.h"
#include "classify/StaffExclusion.h"
#include "counting/NormalCounter.h"
#include "counting/StereoImageAnalyzer.h"
#include "params/ParamHandler.h"
#include "sim/SceneGroundTruth.h"
#include "sim/SceneScript.h"
#include "sim/StandInClassifierModels.h"
#include "sim/StereoRig.h"
#include "sim/StereoSceneRenderer.h"
#include "storage/CountingTable.h"
#include "counting/Verification.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/HostKind.h"
#include "util/ProcessQueue.h"
#include "net/RabbitMq.h"

using testsupport::queryRows;
using testsupport::queryValue;

namespace {

constexpr double fps = 15.0;
const std::string kestrine = "/home/pi/Kestrine/";
const std::string project = "/home/pi/projects/Ombrevale/";

// Rendered scenes counted by the program's analyzer on an installed device
// root whose classifier model files are the stand-in models, written at the
// start of each test.
class ClassifierSceneCountingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        Debug::getInstance().setOutputForTesting(&console, true);
        ASSERT_TRUE(deviceInstaller::install().ok());
        rig.writeCalibrationFile(devicePath(project + "scaled rectification parameter.xml"), {10});
        stereoSim::StereoRig::writeFovFile(devicePath(project + "fov.txt"), 10);
        ASSERT_TRUE(inference::StandInClassifierModels::write(
            devicePath(project + "SE_mobilenetv2_0.5_retrained_0.9880_lowlatency.tflite"),
            devicePath(project + "HN_mobilenetv2_0.5_0.9765_lowlatency.tflite")));
        setParameter("InLine", "0,60|159,60");
        setParameter("OutLine", "159,60|0,60");
    }
    void TearDown() override
    {
        analyzer.reset();
        verification.reset();
        counting.reset();
        poster.reset();
        handler.reset();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    void setParameter(const std::string& name, const std::string& value) const
    {
        testsupport::execSql(root.file(kestrine + "kestrine"), "DELETE FROM param WHERE param = '" + name +
                                                                   "'; INSERT INTO param (param, value) VALUES ('" +
                                                                   name + "', '" + value + "');");
    }

    void start()
    {
        handler = std::make_unique<ParamHandler>();
        handler->init("", "", "", "", "", "", "", "", "", "", "", "", "", "");
        handler->refresh();
        RabbitMq::Settings settings;
        settings.url = bridge.url("/queueRabbitMQ");
        poster = std::make_unique<RabbitMq>(settings);
        counting = std::make_unique<sqlDatabase::CountingTable>(*poster);
        sqlDatabase::CountingTable::setReset(true);
        verification = std::make_unique<Verification>(handler->getParamTable().getEnvironment(),
                                                      sqlDatabase::ParamTable::getRecording());
        const CountingServices fromHandler = CountingServices::fromHandler(*handler);
        analyzer = std::make_unique<StereoImageAnalyzer>(
            CountingServices{fromHandler.params, fromHandler.logger, *counting, fromHandler.operateHours,
                             fromHandler.recordSchedule, fromHandler.brightnessLog, fromHandler.pathLog,
                             fromHandler.refresh, {}},
            *verification, geometry);
        analyzer->init();
    }

    NormalCounter& counter()
    {
        auto* normal = dynamic_cast<NormalCounter*>(analyzer->getNormalCounter().get());
        EXPECT_NE(nullptr, normal);
        return *normal;
    }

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

    std::pair<int, int> countedTotals() const
    {
        std::pair<int, int> totals{0, 0};
        for (const auto& row : queryRows(root.file(kestrine + "counting.db"), "SELECT invalue, outvalue FROM counting;")) {
            totals.first += std::stoi(row[0]);
            totals.second += std::stoi(row[1]);
        }
        return totals;
    }

    int eventRows(int metric, int type) const
    {
        return std::stoi(queryValue(root.file(kestrine + "eventRaw.db"),
                                    "SELECT COUNT(*) FROM EventRaw WHERE MetricID = " + std::to_string(metric) +
                                        " AND PeopleTypeID = " + std::to_string(type) + ";"));
    }

    stereoSim::SceneGroundTruth::Crossings truth(const stereoSim::SceneScript& scene,
                                                 const stereoSim::StereoSceneRenderer& renderer, int frames) const
    {
        stereoSim::SceneGroundTruth::Settings settings;
        settings.line = {{0, 60}, {159, 60}};
        return stereoSim::SceneGroundTruth(renderer, settings).crossings(scene, frames, fps);
    }

    testsupport::TempRoot root;
    std::ostringstream console;
    const stereoSim::StereoRig rig;
    std::unique_ptr<ParamHandler> handler;
    testsupport::LoopbackHttpServer bridge;
    std::unique_ptr<RabbitMq> poster;
    std::unique_ptr<sqlDatabase::CountingTable> counting;
    std::unique_ptr<Verification> verification;
    std::shared_ptr<ThreeDCalculation::Camera> geometry;
    std::unique_ptr<StereoImageAnalyzer> analyzer;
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
