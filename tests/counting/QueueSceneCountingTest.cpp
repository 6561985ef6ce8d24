#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "counting/QueueCountingCounter.h"
#include "sim/SceneGroundTruth.h"
#include "sim/SceneScript.h"
#include "sim/StereoSceneRenderer.h"
#include "tests/support/InstalledDeviceScene.h"
#include "tracking/Tracking.h"
#include "util/DevicePath.h"
#include "util/ProcessQueue.h"

using nlohmann::json;
using testsupport::queryRows;

namespace {

constexpr double headHeight = 1.75;
// 1 May 2024 12:00:00 UTC; the scene's time runs from here.
constexpr std::time_t sceneStart = 1714564800;

// A person who walks from `from` to `spot`, stands there until `leave` and walks on to `to`.
stereoSim::SceneScript::Person queuer(int id, cv::Point2d from, cv::Point2d spot, cv::Point2d to, double start,
                                      double leave)
{
    const double speed = 1.1;
    stereoSim::SceneScript::Person person;
    person.id = id;
    person.height = headHeight;
    const double arrive = start + cv::norm(spot - from) / speed;
    person.path = {{start, from}, {arrive, spot}, {leave, spot}, {leave + cv::norm(to - spot) / speed, to}};
    person.standingHeading = 0.0;
    return person;
}

// The queue mode end to end: the device as installed with queue counting
// (`queueCounting` 3) and a queue zone around the service spot on the left;
// three people queue behind each other, 0.6 m apart, and leave one after the
// other once served. The floor-coordinate map is written only after the
// first frame (as the deep analyser would), for the plane of the heads, from
// the counter's own 3-D points; the counter picks it up on request. The
// bridge receives the 5-second queue messages.
class QueueSceneCountingTest : public testsupport::InstalledDeviceScene {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(install(true, true));
        openHandler();
    }

    void start()
    {
        handler->refresh();
        openCounting(true);
        openVerification();
    }

    // The analyzer's clock follows the scene; its queue messages go to the bridge.
    CountingServices queueServices()
    {
        CountingServices result = services([this] { return clockNow; }, true);
        result.poster = poster.get();
        result.humanDetectLog = nullptr;
        return result;
    }

    // The floor-coordinate map for the plane of the heads, from the 3-D
    // points of the frame just analysed (empty floor).
    static void writeHeadPlaneMap(NormalCounter& counter, cv::Size size, float ceiling)
    {
        cv::Mat map(size, CV_32FC2, cv::Scalar(10000, 10000));
        const float scale = (ceiling - static_cast<float>(headHeight)) / ceiling;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                const cv::Point3f point = counter.getHeight({x, y});
                if (point.z > -0.5F && point.z < 0.5F && std::isfinite(point.x) && std::isfinite(point.y))
                    map.at<cv::Vec2f>(y, x) = {point.x * scale, point.y * scale};
            }
        cv::FileStorage storage(devicePath(projectFolder + "realWorld.xml"), cv::FileStorage::WRITE);
        storage << "realWorldPoint" << map;
    }

    void play(const stereoSim::SceneScript& scene, const stereoSim::StereoSceneRenderer& renderer)
    {
        analyzer = std::make_unique<StereoImageAnalyzer>(queueServices(), *verification, geometry);
        analyzer->init();
        const int frames = static_cast<int>((scene.duration() + 1.0) * fps);
        ProcessQueue queue(20, 0, 0);
        for (int index = 0; index < frames; ++index) {
            const cv::Mat frame = renderer.render(scene, index / fps, index);
            const auto at = std::chrono::system_clock::from_time_t(sceneStart) +
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::duration<double>(index / fps));
            while (queue.getQueueSize() >= 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(queue.push([this, frame, index, at] {
                clockNow = at;
                analyzer->analyze(frame, index + 1, static_cast<float>(1.0 / fps));
                auto* counter = dynamic_cast<NormalCounter*>(analyzer->getNormalCounter().get());
                if (counter == nullptr || counter->getQueueCounter() == nullptr)
                    return;
                if (index == 0) {
                    stateBeforeMap = counter->getQueueCounter()->getProcessState();
                    writeHeadPlaneMap(*counter, handler->getParamTable().getScaledSetting().getSize(),
                                      handler->getParamTable().getEnvironment().getCeilingHeight());
                    counter->getQueueCounter()->reloadRealWorldMap();
                }
                queueCounts.push_back(counter->getQueueCount());
            }));
        }
        std::promise<void> done;
        EXPECT_TRUE(queue.push([&done] { done.set_value(); }));
        EXPECT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::minutes(4)));
    }

    std::chrono::system_clock::time_point clockNow = std::chrono::system_clock::from_time_t(sceneStart);
    int stateBeforeMap = -1;
    std::vector<int> queueCounts;
};

TEST_F(QueueSceneCountingTest, PeopleQueueingAreCountedRowedAndPublished)
{
    // The service spot is at x = -0.9 m; the queue grows to the right.
    stereoSim::SceneScript scene("queue", 5);
    scene.addPerson(queuer(1, {-0.9, -2.3}, {-0.9, 0.0}, {-0.9, 2.3}, 0.2, 11.0));
    scene.addPerson(queuer(2, {-0.3, -2.3}, {-0.3, 0.0}, {-0.3, 2.3}, 0.6, 13.0));
    scene.addPerson(queuer(3, {0.3, -2.3}, {0.3, 0.0}, {0.3, 2.3}, 1.0, 15.0));
    // A person who leaves after a long stay is held by the tracker until it
    // has been missing about as long as it was tracked: the last one is let
    // go after some 32 s, and the next 5-second mark publishes its slot.
    scene.setMinimumDuration(36.0);

    stereoSim::StereoSceneRenderer::Settings settings;
    settings.frameSize = {640, 240};
    const stereoSim::StereoSceneRenderer renderer(rig, settings, 7);
    const stereoSim::SceneGroundTruth truth(renderer, stereoSim::SceneGroundTruth::Settings{});

    // The queue zone: a box around the service spot on the configuration grid.
    cv::Point2d spot;
    for (const auto& person : truth.frame(scene, 6.0))
        if (person.id == 1)
            spot = person.headGrid;
    ASSERT_GT(spot.x, 10.0);
    const int x0 = static_cast<int>(spot.x) - 8, x1 = static_cast<int>(spot.x) + 8;
    const int y0 = static_cast<int>(spot.y) - 10, y1 = static_cast<int>(spot.y) + 10;
    setParameter("queueCounting", "3");
    setParameter("QueueCounterZone", std::to_string(x0) + "," + std::to_string(y0) + "|" + std::to_string(x1) + "," +
                                         std::to_string(y0) + "|" + std::to_string(x1) + "," + std::to_string(y1) +
                                         "|" + std::to_string(x0) + "," + std::to_string(y1));
    setParameter("InLine", "0,1|159,1");
    setParameter("OutLine", "159,118|0,118");
    start();
    play(scene, renderer);

    auto* counter = dynamic_cast<NormalCounter*>(analyzer->getNormalCounter().get());
    ASSERT_NE(nullptr, counter);
    ASSERT_NE(nullptr, counter->getTracking());
    EXPECT_EQ(Tracking::modeQueue, counter->getTracking()->getTrackingMode());
    EXPECT_EQ(0, stateBeforeMap) << "inactive until the map exists";
    EXPECT_NE(std::string::npos, console.str().find("floor-coordinate map \"")) << "the missing map is reported";

    // While all three stand (6 s to 11 s) the queue holds the three of them.
    ASSERT_GT(queueCounts.size(), static_cast<std::size_t>(11 * fps));
    int threes = 0;
    for (std::size_t i = static_cast<std::size_t>(7 * fps); i < static_cast<std::size_t>(10.5 * fps); ++i)
        threes += queueCounts[i] == 3 ? 1 : 0;
    EXPECT_GT(threes, static_cast<int>(3 * fps)) << "queue of three for most of the time";

    // Each queuer leaves after waiting or being served more than 3 s: one row each.
    const auto rows = queryRows(root.file(kestrineFolder + "queueCounting.db"),
                                "SELECT serveTime, queueTime, queueType FROM QueueCounting ORDER BY ROWID;");
    ASSERT_EQ(3U, rows.size());
    for (const auto& row : rows) {
        const double served = std::stod(row[0]);
        const double waited = std::stod(row[1]);
        EXPECT_GT(served + waited, 3.0);
        EXPECT_LT(served + waited, 16.0);
        EXPECT_EQ("1", row[2]);
    }
    EXPECT_GT(std::stod(rows[0][0]), 3.0) << "the first one was served at the head";

    // Messages every 5 s; together their slots list the three queuers, once each, with their paths.
    poster.reset();
    std::set<int> listed;
    int slots = 0;
    for (const auto& request : bridge.requests()) {
        const json body = json::parse(request.body);
        if (body["Topic"] != "qzr-occupancydata")
            continue;
        ++slots;
        const json& data = body["Data"];
        EXPECT_EQ("Queue", data["MetricType"]);
        const json& types = data["DateTimeData"]["RegionData"][0]["PeopleTypeData"][0];
        if (types["ObjectData"].is_null())
            continue;
        EXPECT_EQ(types["ObjectData"].size(), types["ObjectCount"].get<std::size_t>());
        for (const json& object : types["ObjectData"]) {
            EXPECT_TRUE(listed.insert(object["ObjectID"].get<int>()).second);
            EXPECT_GT(object["PathXY"].size(), 10U);
        }
    }
    EXPECT_EQ(3U, listed.size());
    // The first slot opens at the first frame with the map; each later 5-second mark publishes the one before.
    const int lastSecond = static_cast<int>((static_cast<double>(queueCounts.size()) - 1.0) / fps);
    EXPECT_EQ(lastSecond / 5, slots);

    // The day file: one point per 5-second mark, a queue of three at the marks while all stand.
    const std::string dayFile = devicePath(projectFolder + "QueueCountData_" + [] {
        std::tm local{};
        const std::time_t at = sceneStart;
        localtime_r(&at, &local);
        char text[16];
        std::strftime(text, sizeof(text), "%F", &local);
        return std::string(text);
    }() + ".json");
    std::ifstream in(dayFile);
    ASSERT_TRUE(in.good()) << dayFile;
    const json day = json::parse(in);
    ASSERT_EQ(1U, day.size());
    const json& points = day[0]["Data"];
    EXPECT_GE(points.size(), 4U);
    int maximum = 0;
    for (const json& point : points)
        maximum = std::max(maximum, point["Count"].get<int>());
    EXPECT_EQ(3, maximum);
}

}
