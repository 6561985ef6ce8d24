#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "storage/DeviceInstaller.h"
#include "counting/NormalCounter.h"
#include "counting/StereoImageAnalyzer.h"
#include "params/ParamHandler.h"
#include "sim/SceneGroundTruth.h"
#include "sim/SceneScript.h"
#include "sim/StereoRig.h"
#include "sim/StereoSceneRenderer.h"
#include "counting/Verification.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempRoot.h"
#include "tracking/PeopleAreaCounting.h"
#include "tracking/ThreeDModeTracker.h"
#include "tracking/TrackAreaCounting.h"
#include "tracking/Tracking.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/HostKind.h"
#include "util/ProcessQueue.h"
#include "net/RabbitMq.h"

using testsupport::queryRows;
using testsupport::queryValue;

namespace {

constexpr double fps = 15.0;
constexpr double frameCounted = 2.0;
const std::string kestrine = "/home/pi/Kestrine/";
// Pixels of the working image (160 x 120) within this distance of its edge
// are at the floor border.
constexpr int borderMargin = 10;
// The area-counting zone on the configuration grid.
const std::vector<cv::Point> zone{{40, 20}, {120, 20}, {120, 100}, {40, 100}};

// A person who walks in from `from` to `spot`, stands there for `stay`
// seconds and walks back out to `from`.
stereoSim::SceneScript::Person visitor(int id, double height, cv::Point2d from, cv::Point2d spot, double start,
                                       double stay)
{
    const double walk = cv::norm(spot - from) / 1.2;
    stereoSim::SceneScript::Person person;
    person.id = id;
    person.height = height;
    person.path = {{start, from}, {start + walk, spot}, {start + walk + stay, spot}, {start + 2 * walk + stay, from}};
    person.standingHeading = std::atan2(spot.y - from.y, spot.x - from.x);
    return person;
}

// The area mode on a rendered recording: the device as installed, counting
// in area mode (`queueCounting` 1) with a zone in the middle of the image and
// the in- and out-lines along its top and bottom rows, out of everybody's
// way. Frames go through the analyzer from one worker as the camera posts
// them; after each frame the tracked people are sampled.
class AreaCountingSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        Debug::getInstance().setOutputForTesting(&console, false);
        ASSERT_TRUE(deviceInstaller::install().ok());
        rig.writeCalibrationFile(devicePath("/home/pi/projects/Ombrevale/scaled rectification parameter.xml"), {10});
        stereoSim::StereoRig::writeFovFile(devicePath("/home/pi/projects/Ombrevale/fov.txt"), 10);

        handler = std::make_unique<ParamHandler>();
        handler->init("", "", "", "", "", "", "", "", "", "", "", "", "", "");
        setParameter("InLine", "0,1|159,1");
        setParameter("OutLine", "159,118|0,118");
        setParameter("queueCounting", "1");
        setParameter("AreaCountingZone", "40,20|120,20|120,100|40,100");
        setParameter("frameCounted", std::to_string(static_cast<int>(frameCounted)));
        handler->refresh();

        RabbitMq::Settings settings;
        settings.url = bridge.url("/queueRabbitMQ");
        poster = std::make_unique<RabbitMq>(settings);
        counting = std::make_unique<sqlDatabase::CountingTable>(*poster);
        sqlDatabase::CountingTable::setReset(true);
        verification = std::make_unique<Verification>(handler->getParamTable().getEnvironment(),
                                                      sqlDatabase::ParamTable::getRecording());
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
        testsupport::execSql(root.file(kestrine + "kestrine"),
                             "UPDATE param SET value = '" + value + "' WHERE param = '" + name + "';");
    }

    CountingServices services()
    {
        CountingServices fromHandler = CountingServices::fromHandler(*handler);
        return CountingServices{fromHandler.params,       fromHandler.logger,         *counting,
                                fromHandler.operateHours, fromHandler.recordSchedule, fromHandler.brightnessLog,
                                fromHandler.pathLog,      fromHandler.refresh,        {}};
    }

    struct Sample {
        int id;
        cv::Point pixel;
        float areaTime;
        bool deletable;
        bool moved;
        int state;
    };

    // Renders the scene and one more second of empty floor through the
    // analyzer; returns, per frame, the tracked people the counters saw.
    std::vector<std::vector<Sample>> play(const stereoSim::SceneScript& scene,
                                          const stereoSim::StereoSceneRenderer& renderer)
    {
        analyzer = std::make_unique<StereoImageAnalyzer>(services(), *verification, geometry);
        analyzer->init();
        const int frames = static_cast<int>(scene.duration() * fps) + static_cast<int>(fps);
        std::vector<std::vector<Sample>> samples(static_cast<std::size_t>(frames));
        ProcessQueue queue(20, 0, 0);
        for (int index = 0; index < frames; ++index) {
            const cv::Mat frame = renderer.render(scene, index / fps, index);
            while (queue.getQueueSize() >= 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(queue.push([this, frame, index, &samples] {
                analyzer->analyze(frame, index + 1, static_cast<float>(1.0 / fps));
                auto* counter = dynamic_cast<NormalCounter*>(analyzer->getNormalCounter().get());
                if (counter == nullptr || counter->getTracking() == nullptr)
                    return;
                for (const auto& person : counter->getTracking()->getTrackPeople()) {
                    const auto* area = dynamic_cast<const tckPpl::PeopleAreaCounting*>(person.get());
                    samples[static_cast<std::size_t>(index)].push_back(
                        {person->id, person->getLastPathPoint().pixel, area ? area->areaTime : -1.0F,
                         person->deletable, !person->measuringMove, person->areaCountState});
                }
            }));
        }
        std::promise<void> done;
        EXPECT_TRUE(queue.push([&done] { done.set_value(); }));
        EXPECT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::minutes(3)));
        return samples;
    }

    std::pair<int, int> countedTotals() const
    {
        const auto rows = queryRows(root.file(kestrine + "counting.db"), "SELECT invalue, outvalue FROM counting;");
        std::pair<int, int> totals{0, 0};
        for (const auto& row : rows) {
            totals.first += std::stoi(row[0]);
            totals.second += std::stoi(row[1]);
        }
        return totals;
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

TEST_F(AreaCountingSceneTest, PeopleStandingInTheAreaAreTrackedAndCounted)
{
    // Two visitors walk in from the sides, stand in the zone for 4 s and
    // leave the way they came; before them a passer-by walks straight through.
    // The floor stays empty long enough for the tracker to let the visitors
    // go (a person tracked for more than 3 s who leaves away from the border
    // is kept until it has been missing longer than it was tracked).
    stereoSim::SceneScript scene("area", 11);
    scene.addPerson(stereoSim::SceneScript::walker(1, 1.74, {-2.6, 0.15}, {2.6, 0.15}, 0.5, 1.3));
    scene.addPerson(visitor(2, 1.78, {-2.6, -0.3}, {-0.4, -0.3}, 3.0, 4.0));
    scene.addPerson(visitor(3, 1.68, {2.6, 0.35}, {0.45, 0.35}, 3.5, 4.0));
    scene.setMinimumDuration(18.0);

    stereoSim::StereoSceneRenderer::Settings settings;
    settings.frameSize = {640, 240};
    const stereoSim::StereoSceneRenderer renderer(rig, settings, 7);
    const auto samples = play(scene, renderer);

    auto* counter = dynamic_cast<NormalCounter*>(analyzer->getNormalCounter().get());
    ASSERT_NE(nullptr, counter);
    ASSERT_NE(nullptr, counter->getTracking());
    EXPECT_EQ(counter->getTracking()->getTrackingMode(), Tracking::modeAreaCounting);

    // Ground truth: a visit is counted once per person (in and out) when the
    // head stayed in the zone longer than frameCounted over consecutive frames.
    stereoSim::SceneGroundTruth::Settings truthSettings;
    truthSettings.line = {{0, 1}, {159, 1}};
    const stereoSim::SceneGroundTruth truth(renderer, truthSettings);
    std::map<int, double> zoneTime;
    std::map<int, bool> wasInZone;
    std::map<int, std::vector<std::pair<std::size_t, cv::Point2d>>> standing; // frame and head pixel
    for (std::size_t index = 0; index < samples.size(); ++index) {
        const double t = static_cast<double>(index) / fps;
        std::set<int> seen;
        for (const auto& person : truth.frame(scene, t)) {
            const bool inZone = person.inGrid && cv::pointPolygonTest(zone, cv::Point2f(person.headGrid), false) >= 0;
            if (inZone && wasInZone[person.id])
                zoneTime[person.id] += 1.0 / fps;
            wasInZone[person.id] = inZone;
            seen.insert(person.id);
            const auto& path = scene.getPeople()[static_cast<std::size_t>(person.id - 1)].path;
            if (path.size() == 4 && t >= path[1].time + 0.5 && t <= path[2].time - 0.5)
                standing[person.id].push_back({index, person.headWorking});
        }
        for (auto& [id, in] : wasInZone)
            if (!seen.count(id))
                in = false;
    }
    int visits = 0;
    for (const auto& [id, seconds] : zoneTime)
        visits += seconds > frameCounted ? 1 : 0;
    ASSERT_EQ(visits, 2);
    EXPECT_LT(zoneTime[1], frameCounted);
    ASSERT_EQ(truth.crossings(scene, static_cast<int>(samples.size()), fps).inAll, 0);

    EXPECT_EQ(countedTotals(), std::make_pair(visits, visits));
    // Each person ends once, as the counter decided: the visitors counted in
    // and out (3), the passer-by not counted (5). A person held at the floor
    // border is let go sooner, so what is still seen of somebody leaving
    // there may start a short track of its own, which ends uncounted.
    const cv::Rect inner(borderMargin, borderMargin, 160 - 2 * borderMargin, 120 - 2 * borderMargin);
    std::multiset<int> endings;
    for (const auto& frame : samples)
        for (const Sample& s : frame)
            if (s.deletable) {
                EXPECT_TRUE(s.moved || !inner.contains(s.pixel)) << "id " << s.id;
                EXPECT_EQ(s.areaTime > frameCounted, s.state == 3) << "id " << s.id;
                if (s.id <= 3)
                    endings.insert(s.state);
                else
                    EXPECT_EQ(s.state, 5) << "id " << s.id;
            }
    EXPECT_EQ(endings, (std::multiset<int>{3, 3, 5}));
    // A visit writes counts, no event rows.
    EXPECT_EQ("0", queryValue(root.file(kestrine + "eventRaw.db"), "SELECT COUNT(*) FROM EventRaw;"));

    // Stable identities: while a visitor stands, the tracked person at its
    // head is always the same one, and nobody else is ever started away
    // from the floor border.
    std::set<int> ids;
    for (const auto& frame : samples)
        for (const Sample& s : frame) {
            ids.insert(s.id);
            if (s.id > 3)
                EXPECT_FALSE(inner.contains(s.pixel)) << "id " << s.id << " at " << s.pixel;
        }
    EXPECT_EQ(std::set<int>(ids.begin(), std::next(ids.begin(), std::min<std::size_t>(ids.size(), 3))),
              (std::set<int>{1, 2, 3}));
    for (const auto& [person, frames] : standing) {
        ASSERT_GT(frames.size(), 30U);
        std::set<int> idsAtHead;
        for (const auto& [index, head] : frames) {
            int nearest = -1;
            double best = 1e9;
            for (const Sample& s : samples[index]) {
                const double d = cv::norm(cv::Point2d(s.pixel) - head);
                if (d < best) {
                    best = d;
                    nearest = s.id;
                }
            }
            EXPECT_LT(best, 8.0) << "visitor " << person << " untracked in frame " << index;
            idsAtHead.insert(nearest);
        }
        EXPECT_EQ(idsAtHead.size(), 1U) << "visitor " << person;
    }
}

// The floor trackers (area, stay, queue and heat) of a device whose camera
// geometry only exists once the first calibrated frame is rectified, as on
// every start and after a calibration made while the program runs: the
// trackers see that geometry from then on. Somebody who appears in the middle
// of the floor, far from its border, is first tracked on probation and not
// handed to the counters; the floor space is known on the floor.
TEST_F(AreaCountingSceneTest, FloorTrackersUseTheCameraOnceItExists)
{
    struct Case {
        const char* name;
        const char* detectionMode;
        const char* queueCounting;
        int trackingMode;
    };
    const std::vector<Case> cases = {
        {"area", "0", "1", Tracking::modeAreaCounting},
        {"stay", "0", "2", Tracking::modeStay},
        {"queue", "0", "3", Tracking::modeQueue},
        {"heat", "3", "0", Tracking::modeHeat},
    };
    stereoSim::SceneScript scene("appearing", 3);
    scene.addPerson(stereoSim::SceneScript::stander(1, 1.76, {0.1, 0.05}, 0.4, 0.4, 1.6));
    scene.setMinimumDuration(1.6);
    stereoSim::StereoSceneRenderer::Settings settings;
    settings.frameSize = {640, 240};
    const stereoSim::StereoSceneRenderer renderer(rig, settings, 7);

    for (const Case& c : cases) {
        setParameter("DetectionMode", c.detectionMode);
        setParameter("queueCounting", c.queueCounting);
        setParameter("AreaCountingZone", "");
        handler->refresh();
        geometry.reset();
        ASSERT_EQ(geometry, nullptr);

        analyzer = std::make_unique<StereoImageAnalyzer>(services(), *verification, geometry);
        analyzer->init();
        int firstOnProbation = -1;
        int firstHandedOut = -1;
        std::size_t floorPoints = 0;
        const int frames = static_cast<int>(scene.duration() * fps);
        for (int index = 0; index < frames; ++index) {
            analyzer->analyze(renderer.render(scene, index / fps, index), index + 1, static_cast<float>(1.0 / fps));
            auto* counter = dynamic_cast<NormalCounter*>(analyzer->getNormalCounter().get());
            ASSERT_NE(counter, nullptr) << c.name;
            ASSERT_NE(counter->getTracking(), nullptr) << c.name;
            ASSERT_EQ(counter->getTracking()->getTrackingMode(), c.trackingMode) << c.name;
            auto* mode = dynamic_cast<ThreeDModeTracker*>(counter->getTracking()->getTracker());
            ASSERT_NE(mode, nullptr) << c.name;
            auto* tracker = dynamic_cast<tckPpl::TrackAreaCounting*>(&mode->getTracker());
            ASSERT_NE(tracker, nullptr) << c.name;
            if (firstOnProbation < 0 && !tracker->getProbationPeople().empty())
                firstOnProbation = index;
            if (firstHandedOut < 0 && !tracker->getPeople().empty())
                firstHandedOut = index;
            floorPoints = tracker->getFloorSpaceOnFloor().size();
        }
        EXPECT_NE(geometry, nullptr) << c.name;
        EXPECT_GE(floorPoints, 3U) << c.name << ": the floor space on the floor";
        EXPECT_GE(firstOnProbation, 0) << c.name << ": the newcomer in the middle goes on probation";
        EXPECT_TRUE(firstHandedOut < 0 || firstHandedOut > firstOnProbation)
            << c.name << ": handed out in frame " << firstHandedOut << ", on probation in frame " << firstOnProbation;
        analyzer.reset();
    }
}

}
