#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <future>
#include <map>
#include <sstream>
#include <thread>
#include <typeindex>
#include <typeinfo>

#include "counting/BeamCounter.h"
#include "counting/LineCounter.h"
#include "counting/HeatMapCounter.h"
#include "counting/HumanDetectionStatistics.h"
#include "counting/NormalCounter.h"
#include "counting/TwoDCounter.h"
#include "sim/SceneGroundTruth.h"
#include "sim/SceneScript.h"
#include "sim/StereoSceneRenderer.h"
#include "tests/support/InstalledDeviceScene.h"
#include "tracking/ThreeDModeTracker.h"
#include "tracking/TrackHeat.h"
#include "tracking/TrackMultiHeatWithVIP.h"
#include "tracking/TrackMultipleHeat.h"
#include "tracking/TrackVIP.h"
#include "tracking/Tracking.h"
#include "util/ProcessQueue.h"

namespace {


// The detection modes without depth on rendered stereo recordings: a device
// root installed as on a device with the stereo rig's calibration, the
// program's parameter handler, the analyzer fed every frame of a scene and
// the counting rows compared with the scene's ground truth.
class OtherModesSceneCountingTest : public testsupport::InstalledDeviceScene {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(install(false, true));
        openHandler();
        openVerification();
    }

    void setParameters(const std::vector<std::pair<std::string, std::string>>& values)
    {
        for (const auto& [name, value] : values)
            setParameter(name, value);
        handler->refresh();
    }

    // Every frame of the scene at the steady rate, one second of empty floor
    // before and after it, rendered once per test program.
    const std::vector<cv::Mat>& framesOf(const stereoSim::SceneScript& scene) const
    {
        const int count = static_cast<int>((scene.duration() + 2.0) * fps);
        return renderedOnce(scene.getName() + std::to_string(scene.getSeed()), count, [&](int index) {
            const double t = index / fps - 1.0;
            return renderer.render(scene, t < 0.0 ? -10.0 : t, index);
        });
    }

    // A new analyzer counts the scene's frames.
    void play(const stereoSim::SceneScript& scene)
    {
        // Rendered before the analyzer exists: its watchdog ends the process
        // after a minute without frames.
        analyzer.reset();
        const auto& frames = framesOf(scene);
        makeAnalyzer([this] { return clockNow; });
        // A live viewer is connected: the views are made every frame.
        handler->getParamTable().getCamera().setLiveStreamActive(1);
        for (std::size_t index = 0; index < frames.size(); ++index) {
            clockNow += std::chrono::milliseconds(static_cast<int>(1000 / fps));
            analyzer->analyze(frames[index], static_cast<int>(index) + 1, static_cast<float>(1.0 / fps));
            expectViewsOf(index);
        }
    }

    // Whatever the mode, the analyzer's live and depth views follow the frames.
    void expectViewsOf(std::size_t index)
    {
        if (index % 50 != 10)
            return;
        cv::Mat live;
        cv::Mat depth;
        analyzer->getStream(live, AnalyzerInterface::LiveView);
        analyzer->getStream(depth, AnalyzerInterface::DepthView);
        ASSERT_FALSE(live.empty());
        ASSERT_FALSE(depth.empty());
        EXPECT_FALSE(live.data == lastLive.data && depth.data == lastDepth.data) << "frame " << index;
        lastLive = live;
        lastDepth = depth;
    }

    // Walkers one at a time through the middle of the view, alternately
    // towards -y and +y, 4.5 s apart.
    static stereoSim::SceneScript spacedWalkers()
    {
        stereoSim::SceneScript scene("spaced", 11);
        const double lanes[] = {-0.15, 0.1, 0.0, 0.15};
        const double heights[] = {1.78, 1.70, 1.83, 1.66};
        for (int i = 0; i < 4; ++i) {
            const double from = i % 2 == 0 ? 2.6 : -2.6;
            scene.addPerson(stereoSim::SceneScript::walker(i + 1, heights[i], {lanes[i], from}, {lanes[i], -from},
                                                           4.5 * i, 1.3));
        }
        return scene;
    }

    stereoSim::SceneGroundTruth::Crossings truthOf(const stereoSim::SceneScript& scene,
                                                   std::vector<cv::Point2d> line) const
    {
        stereoSim::SceneGroundTruth::Settings settings;
        settings.line = std::move(line);
        return stereoSim::SceneGroundTruth(renderer, settings)
            .crossings(scene, static_cast<int>(scene.duration() * fps) + 2, fps);
    }

    static stereoSim::StereoSceneRenderer::Settings frameSettings()
    {
        stereoSim::StereoSceneRenderer::Settings settings;
        settings.frameSize = {640, 240};
        return settings;
    }

    const stereoSim::StereoSceneRenderer renderer{rig, frameSettings(), 7};
    cv::Mat lastLive;
    cv::Mat lastDepth;
    std::chrono::system_clock::time_point clockNow = std::chrono::system_clock::from_time_t(1714557600);
};

}

// The blob centroids tracked in image pixels cross the counting line as the
// heads do: the counts are the ground truth's. The people are image-only
// records, so no typed event row is written for them.
TEST_F(OtherModesSceneCountingTest, TwoDimensionalModeCountsWalkers)
{
    setParameters({{"DetectionMode", "2"}, {"InLine", "0,60|159,60"}, {"OutLine", "159,60|0,60"}});
    for (const auto& scene : {spacedWalkers(), stereoSim::SceneScript::named("crossing", 7)}) {
        SCOPED_TRACE(scene.getName());
        const auto before = countedTotals();
        play(scene);
        ASSERT_NE(nullptr, dynamic_cast<twoDCounter*>(analyzer->getNormalCounter().get()));
        const auto truth = truthOf(scene, {{0, 60}, {159, 60}});
        ASSERT_GT(truth.in, 0);
        ASSERT_GT(truth.out, 0);
        const auto totals = countedTotals();
        EXPECT_EQ(std::make_pair(truth.in, truth.out),
                  std::make_pair(totals.first - before.first, totals.second - before.second));
    }
    EXPECT_EQ("0",
              testsupport::queryValue(root.file(kestrineFolder + "eventRaw.db"), "SELECT COUNT(*) FROM EventRaw;"));
}

// Beam 2 (rows 30-49) broken before beam 1 (rows 50-69) is an in: a walk
// towards +y over the edge between the beams, within their columns.
TEST_F(OtherModesSceneCountingTest, BeamModeCountsWalkers)
{
    // A walker here is about a third of a beam's width: a tenth of the beam's
    // pixels changing breaks it.
    setParameters({{"DetectionMode", "1"},
                   {"percentageBeamOnePixelThreshold", "0.1"},
                   {"percentageBeamTwoPixelThreshold", "0.1"}});
    const auto scene = spacedWalkers();
    play(scene);
    ASSERT_NE(nullptr, dynamic_cast<BeamCounter*>(analyzer->getNormalCounter().get()));
    const auto truth = truthOf(scene, {{130, 50}, {50, 50}});
    ASSERT_GT(truth.in, 0);
    ASSERT_GT(truth.out, 0);
    EXPECT_EQ(std::make_pair(truth.in, truth.out), countedTotals());
}

// The heat-map mode counts with the heat tracker the queueCounting value
// picks: the single-person heat tracker sees the walkers across the line as
// the stereo mode does, and the site survey's statistics see its people.
TEST_F(OtherModesSceneCountingTest, HeatMapModeCountsWalkers)
{
    setParameters(
        {{"DetectionMode", "3"}, {"queueCounting", "0"}, {"InLine", "0,60|159,60"}, {"OutLine", "159,60|0,60"}});
    const auto scene = spacedWalkers();
    play(scene);
    auto* counter = dynamic_cast<HeatMapCounter*>(analyzer->getNormalCounter().get());
    ASSERT_NE(nullptr, counter);
    ASSERT_NE(nullptr, counter->getTracking());
    EXPECT_EQ(Tracking::modeHeat, counter->getTracking()->getTrackingMode());
    const auto truth = truthOf(scene, {{0, 60}, {159, 60}});
    ASSERT_GT(truth.in, 0);
    ASSERT_GT(truth.out, 0);
    EXPECT_EQ(std::make_pair(truth.in, truth.out), countedTotals());
    // The finished tracks reached the statistics with their results.
    ASSERT_NE(nullptr, analyzer->getDeepAnalyzer());
    const auto& period = analyzer->getDeepAnalyzer()->getStatistics().getPeriod();
    int tracked = 0;
    for (const auto& category : period)
        tracked += category[HumanDetectionStatistics::in] + category[HumanDetectionStatistics::out];
    EXPECT_EQ(truth.in + truth.out, tracked);
}

// The heat tracker follows queueCounting: each value builds its own tracker
// at the next init (a change rebuilds it, the same value keeps it), and a
// value without a heat tracker leaves the counter without tracking or
// counting instead of failing.
TEST_F(OtherModesSceneCountingTest, HeatMapTrackerFollowsQueueCounting)
{
    setParameters(
        {{"DetectionMode", "3"}, {"queueCounting", "0"}, {"InLine", "0,60|159,60"}, {"OutLine", "159,60|0,60"}});
    const auto& frames = framesOf(spacedWalkers());
    HeatMapCounter counter(services([this] { return clockNow; }), geometry, NormalCounter::DataFiles{});
    const struct {
        int queueCounting;
        int trackingMode;
        const std::type_info* heatTracker; // null: none
    } table[] = {{0, Tracking::modeHeat, &typeid(tckPpl::TrackHeat)},
                 {1, Tracking::modeMultipleHeat, &typeid(tckPpl::TrackMultipleHeat)},
                 {2, Tracking::modeVip, &typeid(tckPpl::TrackVIP)},
                 {3, Tracking::modeMultiHeatWithVip, &typeid(tckPpl::TrackMultiHeatWithVIP)},
                 {4, Tracking::modeHeat + 4, nullptr},
                 {1, Tracking::modeMultipleHeat, &typeid(tckPpl::TrackMultipleHeat)},
                 {1, Tracking::modeMultipleHeat, &typeid(tckPpl::TrackMultipleHeat)}};
    const ModeTrackerInterface* previous = nullptr;
    int previousValue = -1;
    unsigned int frameNumber = 0;
    for (const auto& row : table) {
        SCOPED_TRACE("queueCounting " + std::to_string(row.queueCounting));
        setParameters({{"queueCounting", std::to_string(row.queueCounting)}});
        counter.init();
        ASSERT_NE(nullptr, counter.getTracking());
        EXPECT_EQ(row.trackingMode, counter.getTracking()->getTrackingMode());
        ModeTrackerInterface* built = counter.getTracking()->getTracker();
        if (row.heatTracker == nullptr) {
            EXPECT_EQ(nullptr, built);
        } else {
            auto* threeD = dynamic_cast<ThreeDModeTracker*>(built);
            ASSERT_NE(nullptr, threeD);
            EXPECT_EQ(std::type_index(*row.heatTracker), std::type_index(typeid(threeD->getTracker())));
        }
        if (row.queueCounting == previousValue)
            EXPECT_EQ(previous, built) << "the same value keeps its tracker";
        // Only a plain line counter: queueCounting 1 and 3 mean heat trackers here.
        ASSERT_NE(nullptr, counter.getLineCounter());
        EXPECT_EQ(nullptr, counter.getQueueCounter());
        EXPECT_EQ(std::type_index(typeid(LineCounter)), std::type_index(typeid(*counter.getLineCounter())));
        // Frames with walkers: without a heat tracker nobody is followed.
        for (std::size_t index = 0; index < 100 && index < frames.size(); ++index) {
            clockNow += std::chrono::milliseconds(static_cast<int>(1000 / fps));
            counter.process(frames[index], 15, static_cast<float>(1.0 / fps), false, ++frameNumber);
            if (row.heatTracker == nullptr) {
                ASSERT_NE(nullptr, counter.getPersons());
                EXPECT_TRUE(counter.getPersons()->empty());
                EXPECT_EQ(0, counter.getInCount() + counter.getOutCount());
            }
        }
        previous = built;
        previousValue = row.queueCounting;
    }
}

// The web API changes the detection mode while the camera's frames keep
// coming: every switch takes effect at the next frame, nothing fails.
TEST_F(OtherModesSceneCountingTest, ModeSwitchWhileFramesRun)
{
    const auto& frames = framesOf(spacedWalkers());
    analyzer =
        std::make_unique<StereoImageAnalyzer>(services([this] { return clockNow; }), *verification, geometry);
    analyzer->init();
    ProcessQueue queue(20, 0, 0);
    std::atomic<int> analysed{0};
    const int modes[] = {1, 2, 0, 3, 2, 1, 0};
    std::size_t next = 0;
    for (std::size_t index = 0; index < frames.size(); ++index) {
        while (queue.getQueueSize() >= 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(queue.push([this, &frames, &analysed, index] {
            analyzer->analyze(frames[index], static_cast<int>(index) + 1, static_cast<float>(1.0 / fps));
            ++analysed;
        }));
        if (index % 40 == 20 && next < std::size(modes)) {
            setParameters({{"DetectionMode", std::to_string(modes[next++])}});
            analyzer->requestReinit();
        }
    }
    std::promise<void> done;
    ASSERT_TRUE(queue.push([&done] { done.set_value(); }));
    ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::minutes(4)));
    EXPECT_EQ(static_cast<int>(frames.size()), analysed.load());
    EXPECT_GE(next, 5U);
    const int last = modes[next - 1];
    EXPECT_EQ(last, analyzer->getCounterKind());
    EXPECT_EQ(std::string::npos, console.str().find("Frame analysis failed")) << console.str();
}
