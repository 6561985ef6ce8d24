#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <future>
#include <sstream>
#include <thread>
#include <tuple>

#include "params/ScaledSetting.h"
#include "params/ZoneTable.h"
#include "sim/SceneGroundTruth.h"
#include "sim/SceneScript.h"
#include "sim/StereoSceneRenderer.h"
#include "stereo/StereoCalibrationSet.h"
#include "tracking/MhtModeTracker.h"
#include "tracking/StaffExclusionButton.h"
#include "tracking/Tracking.h"
#include "tests/support/InstalledDeviceScene.h"
#include "util/CapturePeriod.h"
#include "util/DevicePath.h"
#include "util/ProcessQueue.h"

using testsupport::queryRows;
using testsupport::queryValue;

namespace {


// A device root as it is installed, with the stereo rig's calibration, the
// counting line across the middle of the image and the program's parameter
// handler started on it; the count and event writers post to a loopback
// bus bridge. Frames of a rendered scene go through the analyzer from one
// analysis worker, as the camera posts them.
class StereoSceneCountingTest : public testsupport::InstalledDeviceScene {
protected:
    void SetUp() override
    {
        // Each case starts from program start: no setting of an earlier case survives.
        ASSERT_TRUE(install(false, true));
        openHandler();
        setParameter("InLine", "0,60|159,60");
        setParameter("OutLine", "159,60|0,60");
        handler->refresh();
        openCounting(true);
        openVerification();
    }

    // Frame times of a steady camera, one second of empty floor after the scene.
    static std::vector<double> steadyTimes(const stereoSim::SceneScript& scene, double period = 1.0 / fps)
    {
        std::vector<double> times;
        const double end = scene.duration() + 1.0;
        for (int index = 0; index * period < end; ++index)
            times.push_back(index * period);
        return times;
    }

    // Renders the scene at the given times, posting one analysis job per
    // frame to a worker as the camera callback does: each frame is stamped
    // with its capture time, its callback runs at that time too or, with
    // `handedTimes` set, at those wall-clock times (a busy host that analyses
    // every frame late), and its period is the camera's. Waits until the
    // worker has analysed the last frame; `tracks` then holds what the
    // tracker had after each frame. Returns the number of frames at the
    // steady frame rate that the scene and its second of empty floor take.
    int play(const stereoSim::SceneScript& scene, const stereoSim::StereoSceneRenderer& renderer,
             std::vector<double> times = {})
    {
        if (times.empty())
            times = steadyTimes(scene);
        // Rendered before the analyzer exists (and with the one of an earlier
        // scene gone): its watchdog ends the process after a minute without
        // frames, and a busy machine may render for longer.
        analyzer.reset();
        const std::vector<cv::Mat> frames = sceneFrames(scene, renderer, times);
        // The analyzer's wall clock follows the scene's time.
        makeAnalyzer([this] { return clockNow; });
        ProcessQueue queue(20, 0, 0);
        const auto start = std::chrono::system_clock::from_time_t(1714557600);
        tracks.clear();
        const auto stampOf = [&times](std::size_t index) {
            return static_cast<std::int64_t>(std::llround(times[index] * 1e6));
        };
        const auto callbackOf = [&](std::size_t index) {
            const std::vector<double>& clock = handedTimes.empty() ? times : handedTimes;
            return start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                               std::chrono::duration<double>(clock.at(index)));
        };
        for (std::size_t index = 0; index < times.size(); ++index) {
            const cv::Mat frame = frames[index].clone();
            const auto at = callbackOf(index);
            const double period =
                index == 0 ? 1.0 / fps
                           : capturePeriod::between(stampOf(index - 1), stampOf(index), callbackOf(index - 1), at);
            while (queue.getQueueSize() >= 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(queue.push([this, frame, index, period, at] {
                clockNow = at;
                analyzer->analyze(frame, static_cast<int>(index) + 1, static_cast<float>(period));
                tracks.push_back(trackedNow());
            }));
        }
        std::promise<void> done;
        EXPECT_TRUE(queue.push([&done] { done.set_value(); }));
        EXPECT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::minutes(4)));
        return static_cast<int>(steadyTimes(scene).size());
    }

    // One tracked person after a frame: id, newest path point on the grid
    // and on the floor, height.
    using TrackPoint = std::tuple<int, float, float, float, float, float>;
    std::vector<TrackPoint> trackedNow() const
    {
        std::vector<TrackPoint> now;
        auto* counter = dynamic_cast<NormalCounter*>(analyzer->getNormalCounter().get());
        if (counter == nullptr || counter->getPersons() == nullptr)
            return now;
        for (const auto& person : *counter->getPersons()) {
            if (person->getPath().empty())
                continue;
            const tckCmn::humanPoint& point = person->getPath().back();
            now.emplace_back(person->id, point.pixel.x, point.pixel.y, point.position.x, point.position.y,
                             point.height);
        }
        return now;
    }

    // The scene's frames at these times; a named scene's frames are rendered
    // once per test program.
    static std::vector<cv::Mat> sceneFrames(const stereoSim::SceneScript& scene,
                                            const stereoSim::StereoSceneRenderer& renderer,
                                            const std::vector<double>& times)
    {
        const auto render = [&](int index) { return renderer.render(scene, times[index], index); };
        const int count = static_cast<int>(times.size());
        if (scene.getName() == "custom") {
            std::vector<cv::Mat> frames;
            for (int index = 0; index < count; ++index)
                frames.push_back(render(index));
            return frames;
        }
        std::ostringstream key;
        key.precision(17);
        key << scene.getName() << '/' << scene.getSeed() << '/' << scene.getPeople().size() << '/'
            << scene.duration() << '/' << renderer.getFrameSize();
        for (const double t : times)
            key << ' ' << t;
        return renderedOnce(key.str(), count, render);
    }

    int eventRows(int metric) const
    {
        return InstalledDeviceScene::eventRows("RegionID = 1 AND MetricID = " + std::to_string(metric) +
                                               " AND PeopleTypeID = 1");
    }

    // Plays the scene and checks the counting rows, the running totals, the
    // EventRaw rows and the bus messages against the scene's ground truth.
    // A scene played after others in the same test adds to what they left.
    // The crossings a camera taking frames at these times can show: steps
    // between consecutive frames in which the head is inside the image on
    // both ends (counted people only).
    static std::pair<int, int> sampledCrossings(const stereoSim::SceneGroundTruth& truth,
                                                const stereoSim::SceneScript& scene, const std::vector<double>& times)
    {
        std::pair<int, int> counts{0, 0};
        std::map<int, cv::Point2d> previous;
        for (const double t : times) {
            std::map<int, cv::Point2d> current;
            for (const auto& person : truth.frame(scene, t)) {
                if (!person.inGrid || person.height < truth.getSettings().countMinHeight)
                    continue;
                current[person.id] = person.headGrid;
                const auto before = previous.find(person.id);
                if (before == previous.end())
                    continue;
                const auto d = stereoSim::SceneGroundTruth::crossDirection(before->second, person.headGrid,
                                                                          truth.getSettings().line);
                counts.first += d == stereoSim::SceneGroundTruth::in ? 1 : 0;
                counts.second += d == stereoSim::SceneGroundTruth::out ? 1 : 0;
            }
            previous = std::move(current);
        }
        return counts;
    }

    // With `visibleOnly` the counts must lie between the crossings the frame
    // times show with the head inside the image at both ends and the scene's
    // ground truth: a frame gap that spans a walker's time in view hides its
    // crossing from any tracker.
    void expectGroundTruth(const stereoSim::SceneScript& scene, const std::vector<double>& times = {},
                           bool visibleOnly = false)
    {
        stereoSim::StereoSceneRenderer::Settings settings;
        settings.frameSize = {640, 240};
        const stereoSim::StereoSceneRenderer renderer(rig, settings, 7);
        const auto totalsBefore = countedTotals();
        const int inRowsBefore = eventRows(1);
        const int outRowsBefore = eventRows(2);
        const int inBefore = sqlDatabase::CountingTable::getInCount().load();
        const int outBefore = sqlDatabase::CountingTable::getOutCount().load();
        const std::size_t requestsBefore = bridge.requests().size();
        const int frames = play(scene, renderer, times);

        stereoSim::SceneGroundTruth::Settings truthSettings;
        truthSettings.line = {{0, 60}, {159, 60}};
        const stereoSim::SceneGroundTruth truthOfScene(renderer, truthSettings);
        auto truth = truthOfScene.crossings(scene, frames, fps);
        ASSERT_GT(truth.in + truth.out, 0);
        if (!times.empty()) {
            const auto visible = sampledCrossings(truthOfScene, scene, times);
            if (visibleOnly) {
                // At least what the frames show, never more than happened;
                // the rows, events and messages must then agree.
                const auto totals = countedTotals();
                const std::pair<int, int> counted{totals.first - totalsBefore.first,
                                                  totals.second - totalsBefore.second};
                EXPECT_LE(visible.first, counted.first);
                EXPECT_LE(visible.second, counted.second);
                EXPECT_LE(counted.first, truth.in);
                EXPECT_LE(counted.second, truth.out);
                truth.in = counted.first;
                truth.out = counted.second;
            } else {
                EXPECT_EQ(std::make_pair(truth.in, truth.out), visible) << "every crossing shows in these frames";
            }
        }

        auto* counter = dynamic_cast<NormalCounter*>(analyzer->getNormalCounter().get());
        ASSERT_NE(nullptr, counter);
        EXPECT_TRUE(counter->getRectifier().isCalibrated());
        EXPECT_EQ(sqlDatabase::ScaledSetting::workingSizeFor(handler->getParamTable().getCamera().getMaxArea()),
                  counter->getRectifier().getWorkingSize());
        const auto totals = countedTotals();
        EXPECT_EQ(std::make_pair(truth.in, truth.out),
                  std::make_pair(totals.first - totalsBefore.first, totals.second - totalsBefore.second));
        EXPECT_EQ(truth.in, eventRows(1) - inRowsBefore);
        EXPECT_EQ(truth.out, eventRows(2) - outRowsBefore);
        EXPECT_EQ(truth.in, sqlDatabase::CountingTable::getInCount().load() - inBefore);
        EXPECT_EQ(truth.out, sqlDatabase::CountingTable::getOutCount().load() - outBefore);

        // Every event reaches the bus bridge as one "qzr-eventrawdata" message.
        const std::size_t events = requestsBefore + static_cast<std::size_t>(truth.in + truth.out);
        ASSERT_TRUE(bridge.waitForRequests(events, std::chrono::seconds(60)));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto requests = bridge.requests();
        EXPECT_EQ(events, requests.size());
        for (std::size_t i = requestsBefore; i < requests.size(); ++i) {
            EXPECT_EQ("/queueRabbitMQ", requests[i].path);
            EXPECT_NE(std::string::npos, requests[i].body.find("\"Topic\": \"qzr-eventrawdata\"")) << requests[i].body;
        }
    }

    std::chrono::system_clock::time_point clockNow = std::chrono::system_clock::from_time_t(1714557600);
    std::vector<double> handedTimes;
    std::vector<std::vector<TrackPoint>> tracks;
};

TEST_F(StereoSceneCountingTest, PeopleWalkingInAndOut)
{
    expectGroundTruth(stereoSim::SceneScript::named("crossing", 7));
}

TEST_F(StereoSceneCountingTest, RandomWalkersAtOnce)
{
    expectGroundTruth(stereoSim::SceneScript::named("random", 7, 3.0, 5, 14.0));
}

// The multiple-hypothesis tracker (tracking mode 3) counts what the line
// tracker counts: single walkers, a pair side by side and the crossing
// recording with walkers in both directions. Frames are taken only while the
// scene lasts, as in a rendered recording, so the last walker leaves the view
// a second before the frames end: the tracker must close a person whose
// track the engine has ended by then, since a crossing inside the floor
// space is counted when its person is closed.
TEST_F(StereoSceneCountingTest, MultipleHypothesisTrackerCountsTheGroundTruth)
{
    setParameter("LegacyTracking", "3");
    handler->refresh();
    // Walkers come into view soon after they start and walk on out of it to
    // 2.6 m past the middle, as in the named scenes.
    const auto walkers = [](std::initializer_list<stereoSim::SceneScript::Person> people) {
        stereoSim::SceneScript scene;
        for (const auto& person : people)
            scene.addPerson(person);
        return scene;
    };
    using stereoSim::SceneScript;
    const struct {
        const char* name;
        SceneScript scene;
    } cases[] = {
        {"a walker in", walkers({SceneScript::walker(1, 1.78, {0.1, 1.6}, {0.1, -2.6}, 0.0, 1.3)})},
        {"a walker out", walkers({SceneScript::walker(1, 1.72, {-0.2, -1.6}, {-0.2, 2.6}, 0.0, 1.3)})},
        {"a pair in side by side", walkers({SceneScript::walker(1, 1.75, {-0.25, 1.6}, {-0.25, -2.6}, 0.0, 1.2),
                                            SceneScript::walker(2, 1.68, {0.25, 1.6}, {0.25, -2.6}, 0.0, 1.2)})},
        {"two in and one out", SceneScript::named("crossing", 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> times;
        for (int index = 0; index / fps < c.scene.duration(); ++index)
            times.push_back(index / fps);
        expectGroundTruth(c.scene, times);
        auto* counter = dynamic_cast<NormalCounter*>(analyzer->getNormalCounter().get());
        ASSERT_NE(nullptr, counter);
        ASSERT_NE(nullptr, counter->getTracking());
        EXPECT_EQ(Tracking::modeMht, counter->getTracking()->getTrackingMode());
        EXPECT_NE(nullptr, dynamic_cast<MhtModeTracker*>(counter->getTracking()->getTracker()));
    }
}

}

namespace {

// Frame times of a busy host: mostly short periods, often several tenths of
// a second, now and then over a second (1/30 s to 1.3 s), the same every run.
std::vector<double> jitteredTimes(double end)
{
    std::vector<double> times{0.0};
    std::uint32_t state = 19;
    const double longOnes[] = {1.3, 0.9, 1.3, 0.6};
    std::size_t next = 0;
    while (times.back() < end) {
        state = state * 1664525U + 1013904223U;
        const double u = static_cast<double>(state >> 8) / static_cast<double>(1U << 24);
        double period = 1.0 / 30.0 + (0.5 - 1.0 / 30.0) * u * u;
        if (times.size() % 9 == 4)
            period = longOnes[next++ % std::size(longOnes)];
        times.push_back(times.back() + period);
    }
    return times;
}

}

namespace {

// Steady frame times without every second frame in the first half of the
// scene, and without ten frames in a row in the second half.
std::vector<double> droppedFrames(const std::vector<double>& steady)
{
    std::vector<double> times;
    const std::size_t half = steady.size() / 2;
    const std::size_t run = half + steady.size() / 4;
    for (std::size_t i = 0; i < steady.size(); ++i)
        if ((i >= half || i % 2 == 0) && (i < run || i >= run + 10))
            times.push_back(steady[i]);
    return times;
}

}

TEST_F(StereoSceneCountingTest, WalkerHeldOnTheLineIsCountedOnce)
{
    // The head stops over the counting line for a second, then walks on.
    auto scene = stereoSim::SceneScript();
    auto walker = stereoSim::SceneScript::walker(1, 1.78, {0.1, 2.6}, {0.1, -2.6}, 0.0, 1.3);
    const double atLine = 2.6 / 1.3;
    walker.path = {{0.0, {0.1, 2.6}}, {atLine, {0.1, 0.0}}, {atLine + 1.0, {0.1, 0.0}}, {atLine + 3.0, {0.1, -2.6}}};
    scene.addPerson(walker);
    expectGroundTruth(scene);
}

TEST_F(StereoSceneCountingTest, EveryMaxAreaCounts)
{
    for (const char* maxArea : {"40000", "76800"}) {
        SCOPED_TRACE(maxArea);
        setParameter("MaxArea", maxArea);
        handler->refresh();
        expectGroundTruth(stereoSim::SceneScript::named("crossing", 7));
    }
}

// Counts do not depend on how regularly the frames come: dropped frames give
// the counts of a steady camera; with a busy host's jitter (frames up to
// 1.3 s apart) every crossing the frames show is counted and nothing twice.
TEST_F(StereoSceneCountingTest, CountsDoNotDependOnTheFramePeriod)
{
    const auto scene = stereoSim::SceneScript::named("random", 7, 3.0, 5, 14.0);
    const double end = scene.duration() + 1.0;
    const struct {
        const char* name;
        std::vector<double> times;
        bool visibleOnly;
    } cases[] = {
        {"steady 1/15 s", steadyTimes(scene), false},
        {"jittered between 1/30 s and 1.3 s", jitteredTimes(end), true},
        {"every second frame dropped, later a run of ten", droppedFrames(steadyTimes(scene)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectGroundTruth(scene, c.times, c.visibleOnly);
    }
}

// A busy host that analyses every frame of a steady camera runs the frame
// callbacks between 1/30 s and 1.3 s apart; the frames carry their capture
// stamps 1/15 s apart, and the analysis goes by those: the same tracks, point
// for point, and the same counts as the steady run.
TEST_F(StereoSceneCountingTest, EveryFrameAnalysedLateTracksAsTheSteadyRun)
{
    const auto scene = stereoSim::SceneScript::named("random", 7, 3.0, 5, 14.0);
    const auto steady = steadyTimes(scene);
    expectGroundTruth(scene, steady);
    const auto steadyTracks = tracks;
    handedTimes = jitteredTimes(1.3 * static_cast<double>(steady.size()));
    handedTimes.resize(steady.size());
    expectGroundTruth(scene, steady);
    ASSERT_EQ(steadyTracks.size(), tracks.size());
    // Person ids go on from run to run; the tracks are compared from each run's first id.
    const auto firstId = [](const std::vector<std::vector<TrackPoint>>& run) {
        for (const auto& frame : run)
            if (!frame.empty())
                return std::get<0>(frame.front());
        return 0;
    };
    const int steadyFirst = firstId(steadyTracks);
    const int lateFirst = firstId(tracks);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        auto late = tracks[i];
        for (auto& point : late)
            std::get<0>(point) += steadyFirst - lateFirst;
        ASSERT_EQ(steadyTracks[i], late) << "frame " << i;
    }
}

// Two regions of the zone table, each with its own line across the view
// and the out-line drawn the other way; the second region's line runs the
// other way, so its entries are the first region's exits. Every region's
// EventRaw rows match the ground truth of its own line.
TEST_F(StereoSceneCountingTest, EachRegionCountsItsOwnLine)
{
    setParameter("MultipleLineCounting", "1");
    const std::string zones = root.file(kestrineFolder + "multiZone.db");
    auto zoneRow = [](const std::string& id, const std::string& in, const std::string& out) {
        return "('" + id + "', '', '', '" + in + "', '', '" + out + "', '', '', '', '', '', '', '', '')";
    };
    testsupport::execSql(zones, sqlDatabase::ZoneTable().createStatement() + "DELETE FROM ZoneTable;" +
                                    "INSERT INTO ZoneTable (cameraId, zone, uTurnZone, inLine, inLine3D, outLine, "
                                    "outLine3D, exclusionLine, areaCountingZone, staffExclusionZone, "
                                    "queueCounterZone, queueHeadZone, crossQueueParent, crossQueueChild) VALUES " +
                                    zoneRow("1", "0,45|159,45", "159,45|0,45") + ", " +
                                    zoneRow("2", "159,80|0,80", "0,80|159,80") + ";");
    handler->refresh();
    ASSERT_EQ(2U, handler->getParamTable().getScaledSetting().getMultiTrackerZoneParams().size());

    const stereoSim::SceneScript scene = stereoSim::SceneScript::named("crossing", 7);
    stereoSim::StereoSceneRenderer::Settings settings;
    settings.frameSize = {640, 240};
    const stereoSim::StereoSceneRenderer renderer(rig, settings, 7);
    const int frames = play(scene, renderer);

    struct Region {
        int id;
        std::vector<cv::Point2d> line;
    } regions[] = {{1, {{0, 45}, {159, 45}}}, {2, {{159, 80}, {0, 80}}}};
    const std::string events = root.file(kestrineFolder + "eventRaw.db");
    int total = 0;
    for (const Region& region : regions) {
        stereoSim::SceneGroundTruth::Settings truthSettings;
        truthSettings.line = region.line;
        const auto truth = stereoSim::SceneGroundTruth(renderer, truthSettings).crossings(scene, frames, fps);
        ASSERT_GT(truth.in, 0);
        ASSERT_GT(truth.out, 0);
        for (const auto& [metric, expected] : {std::pair{1, truth.in}, std::pair{2, truth.out}}) {
            const int rows = std::stoi(queryValue(events, "SELECT COUNT(*) FROM EventRaw WHERE RegionID = " +
                                                              std::to_string(region.id) + " AND MetricID = " +
                                                              std::to_string(metric) + ";"));
            EXPECT_EQ(expected, rows) << "region " << region.id << ", MetricID " << metric;
            total += expected;
        }
    }
    EXPECT_EQ(std::to_string(total), queryValue(events, "SELECT COUNT(*) FROM EventRaw;"));
    EXPECT_EQ(std::make_pair(0, 0), countedTotals()) << "no counting rows in multi-region counting";
    ASSERT_TRUE(bridge.waitForRequests(static_cast<std::size_t>(total), std::chrono::seconds(60)));
}

namespace {

// A press is for the moment it was made. Sixteen presses waiting while no
// tracker takes them (here: before the analysis starts) are dropped when the
// tracker is built: every walker of the scene is counted as a person.
TEST_F(StereoSceneCountingTest, PressesWaitingWhenTheTrackerIsBuiltExcludeNobody)
{
    setParameter("MultipleLineCounting", "1");
    testsupport::execSql(root.file(kestrineFolder + "multiZone.db"),
                         sqlDatabase::ZoneTable().createStatement() + "DELETE FROM ZoneTable;" +
                             "INSERT INTO ZoneTable (cameraId, zone, uTurnZone, inLine, inLine3D, outLine, "
                             "outLine3D, exclusionLine, areaCountingZone, staffExclusionZone, queueCounterZone, "
                             "queueHeadZone, crossQueueParent, crossQueueChild) VALUES "
                             "('1', '', '', '0,60|159,60', '', '159,60|0,60', '', '', '', '', '', '', '', '');");
    handler->refresh();
    tckPpl::StaffExclusionButton::resetForTesting();
    for (int i = 0; i < tckPpl::StaffExclusionButton::maximumPendingPresses; ++i)
        tckPpl::StaffExclusionButton::press();
    ASSERT_EQ(tckPpl::StaffExclusionButton::maximumPendingPresses, tckPpl::StaffExclusionButton::pendingPresses());

    stereoSim::SceneScript scene("in-then-out", 7);
    scene.addPerson(stereoSim::SceneScript::walker(1, 1.78, {-0.45, 2.6}, {-0.45, -2.6}, 0.0, 1.3));
    scene.addPerson(stereoSim::SceneScript::walker(2, 1.70, {0.45, -2.6}, {0.45, 2.6}, 1.5, 1.3));
    stereoSim::StereoSceneRenderer::Settings settings;
    settings.frameSize = {640, 240};
    const stereoSim::StereoSceneRenderer renderer(rig, settings, 7);
    play(scene, renderer);
    tckPpl::StaffExclusionButton::resetForTesting();

    const std::string events = root.file(kestrineFolder + "eventRaw.db");
    EXPECT_EQ("2", queryValue(events, "SELECT COUNT(*) FROM EventRaw;"));
    EXPECT_EQ("0", queryValue(events, "SELECT COUNT(*) FROM EventRaw WHERE PeopleTypeID <> 1;"));
}

}

namespace {

// The first two walkers of the crossing recording: one in, then one out.
stereoSim::SceneScript inThenOut()
{
    stereoSim::SceneScript scene("in-then-out", 7);
    scene.addPerson(stereoSim::SceneScript::walker(1, 1.78, {-0.45, 2.6}, {-0.45, -2.6}, 0.0, 1.3));
    scene.addPerson(stereoSim::SceneScript::walker(2, 1.70, {0.45, -2.6}, {0.45, 2.6}, 1.5, 1.3));
    return scene;
}

// A setting that leaves the program counting less than asked, as an
// installer stores it, and what the program says about it.
struct SetupProblemCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> rows;
    std::string says;
    // The setting keeps a working tracker: the recording counts its ground truth.
    bool counts = false;
    bool zeroCalibration = false;
    bool emptyZoneTable = false;
};

void PrintTo(const SetupProblemCase& c, std::ostream* out)
{
    *out << c.name;
}

class SetupProblemSceneTest : public StereoSceneCountingTest,
                              public ::testing::WithParamInterface<SetupProblemCase> {
protected:
    // Every matrix of the calibration file of the right shape and all zero.
    void writeZeroCalibration() const
    {
        cv::FileStorage file(devicePath("/home/pi/projects/Ombrevale/scaled rectification parameter.xml"),
                             cv::FileStorage::WRITE);
        const cv::Mat shapes[] = {cv::Mat::zeros(4, 4, CV_64F), cv::Mat::zeros(3, 3, CV_64F),
                                  cv::Mat::zeros(4, 1, CV_64F), cv::Mat::zeros(3, 3, CV_64F),
                                  cv::Mat::zeros(3, 4, CV_64F), cv::Mat::zeros(3, 3, CV_64F),
                                  cv::Mat::zeros(4, 1, CV_64F), cv::Mat::zeros(3, 3, CV_64F),
                                  cv::Mat::zeros(3, 4, CV_64F)};
        const auto names = StereoCalibrationSet::nodeNames(10);
        for (std::size_t i = 0; i < names.size(); ++i)
            file << names[i] << shapes[i];
    }
};

}

// The log row and the camera error file name the setting; a setting that
// names no usable tracker keeps a working one, which counts the recording.
TEST_P(SetupProblemSceneTest, IsReportedOnceAndCountingGoesOnWhereItCan)
{
    const SetupProblemCase& c = GetParam();
    if (c.zeroCalibration)
        writeZeroCalibration();
    if (c.emptyZoneTable)
        testsupport::execSql(root.file(kestrineFolder + "multiZone.db"),
                             sqlDatabase::ZoneTable().createStatement() + "DELETE FROM ZoneTable;");
    for (const auto& [name, value] : c.rows)
        setParameter(name, value);
    handler->refresh();

    const stereoSim::SceneScript scene = inThenOut();
    if (c.counts) {
        expectGroundTruth(scene);
    } else {
        stereoSim::StereoSceneRenderer::Settings settings;
        settings.frameSize = {640, 240};
        play(scene, stereoSim::StereoSceneRenderer(rig, settings, 7), {0.0, 1.0 / fps, 2.0 / fps});
    }
    const std::string errorFile = root.readFile("/home/pi/projects/Ombrevale/cameraError.txt");
    EXPECT_NE(std::string::npos, errorFile.find(c.says)) << errorFile;
    const auto logged = queryRows(root.file(kestrineFolder + "kestrineLog.db"),
                                  "SELECT objectName FROM kestrineLog WHERE logMessage LIKE '%" + c.says + "%';");
    ASSERT_EQ(1U, logged.size());
    EXPECT_EQ("StereoImageAnalyzer", logged[0][0]);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SetupProblemSceneTest,
    ::testing::Values(
        SetupProblemCase{"LegacyTracking2",
                         {{"LegacyTracking", "2"}},
                         "LegacyTracking 2 is not a tracker choice (0, 1 or 3); tracking goes on as with LegacyTracking 0",
                         true},
        SetupProblemCase{"LegacyTrackingMinus7",
                         {{"LegacyTracking", "-7"}},
                         "LegacyTracking -7 is not a tracker choice (0, 1 or 3)"},
        SetupProblemCase{"MhtMaxDepth0",
                         {{"LegacyTracking", "3"}, {"mhtMaxDepth", "0"}},
                         "mhtMaxDepth 0 leaves the multiple-hypothesis tracker nothing to track; it tracks with 9",
                         true},
        SetupProblemCase{"MhtProbDetect0",
                         {{"LegacyTracking", "3"}, {"mhtProbDetect", "0"}},
                         "mhtProbDetect 0 leaves the multiple-hypothesis tracker nothing to track; it tracks with 0.855",
                         true},
        SetupProblemCase{"QueueCounting4",
                         {{"queueCounting", "4"}},
                         "queueCounting 4 has no tracker outside multiple-line counting; nothing is tracked or counted"},
        SetupProblemCase{"ZeroCalibration", {}, "The stereo calibration is not usable", false, true},
        SetupProblemCase{"MultipleLineCountingWithoutZones",
                         {{"MultipleLineCounting", "1"}},
                         "MultipleLineCounting is on but no zone row has a counting line or zone; nothing is counted",
                         false, false, true}),
    [](const ::testing::TestParamInfo<SetupProblemCase>& info) { return std::string(info.param.name); });

namespace {

// A smallest blob on the floor (`BlobMinSize`) as an installer stores it,
// and what the program says about it once the walkers have been in view.
struct BlobMinSizeCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> rows;
    // Empty: nothing is said and the recording counts its ground truth.
    std::string says;
};

void PrintTo(const BlobMinSizeCase& c, std::ostream* out)
{
    *out << c.name;
}

class BlobMinSizeSceneTest : public StereoSceneCountingTest,
                             public ::testing::WithParamInterface<BlobMinSizeCase> {};

}

// The walkers of the recording measure about 0.04 to 0.14 square metres on
// the floor, most frames less than 0.1. A smallest blob of 0.1 or more drops
// them in most frames while they walk through the view: the program logs it once and writes it to the camera error file,
// a re-initialisation with the same settings says nothing new, and a value
// the walkers reach clears it. The same holds in the heat-map detection
// mode whatever `LegacyTracking` says, since the heat tracker works on the
// floor.
TEST_P(BlobMinSizeSceneTest, DroppedWalkersAreReportedOnceUntilTheSettingChanges)
{
    const BlobMinSizeCase& c = GetParam();
    for (const auto& [name, value] : c.rows)
        setParameter(name, value);
    handler->refresh();
    const std::string errorFile = "/home/pi/projects/Ombrevale/cameraError.txt";
    const auto loggedRows = [this] {
        return queryRows(root.file(kestrineFolder + "kestrineLog.db"),
                         "SELECT objectName, logMessage FROM kestrineLog WHERE logMessage LIKE 'BlobMinSize%';");
    };

    const stereoSim::SceneScript scene = inThenOut();
    if (c.says.empty()) {
        expectGroundTruth(scene);
        EXPECT_EQ("no error\n", root.readFile(errorFile));
        EXPECT_TRUE(loggedRows().empty());
        return;
    }
    stereoSim::StereoSceneRenderer::Settings settings;
    settings.frameSize = {640, 240};
    play(scene, stereoSim::StereoSceneRenderer(rig, settings, 7));
    EXPECT_EQ(std::make_pair(0, 0), countedTotals());
    EXPECT_NE(std::string::npos, root.readFile(errorFile).find(c.says)) << root.readFile(errorFile);
    auto logged = loggedRows();
    ASSERT_EQ(1U, logged.size());
    EXPECT_EQ("StereoImageAnalyzer", logged[0][0]);
    EXPECT_NE(std::string::npos, logged[0][1].find(c.says)) << logged[0][1];

    handler->refresh();
    analyzer->init();
    EXPECT_NE(std::string::npos, root.readFile(errorFile).find(c.says)) << root.readFile(errorFile);
    EXPECT_EQ(1U, loggedRows().size());

    setParameter("BlobMinSize", "0.01");
    handler->refresh();
    analyzer->init();
    EXPECT_EQ("no error\n", root.readFile(errorFile));
    EXPECT_EQ(1U, loggedRows().size());
}

INSTANTIATE_TEST_SUITE_P(
    Values, BlobMinSizeSceneTest,
    ::testing::Values(
        BlobMinSizeCase{"Default", {}, ""},
        BlobMinSizeCase{"BlobMinSize01", {{"BlobMinSize", "0.1"}}, "BlobMinSize 0.1 drops the people in view"},
        BlobMinSizeCase{"BlobMinSize015", {{"BlobMinSize", "0.15"}}, "BlobMinSize 0.15 drops the people in view"},
        BlobMinSizeCase{"BlobMinSize05", {{"BlobMinSize", "0.5"}}, "BlobMinSize 0.5 drops the people in view"},
        BlobMinSizeCase{"BlobMinSize05abc", {{"BlobMinSize", "0.5abc"}}, "BlobMinSize 0.5 drops the people in view"},
        BlobMinSizeCase{"HeatMapLegacyTracking1",
                        {{"DetectionMode", "3"}, {"LegacyTracking", "1"}, {"BlobMinSize", "0.15"}},
                        "BlobMinSize 0.15 drops the people in view"}),
    [](const ::testing::TestParamInfo<BlobMinSizeCase>& info) { return std::string(info.param.name); });
