#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "sim/SceneGroundTruth.h"
#include "sim/SceneScript.h"
#include "sim/StereoSceneRenderer.h"
#include "tests/support/InstalledDeviceScene.h"
#include "tracking/People3d.h"
#include "tracking/PeopleAreaCounting.h"
#include "tracking/ThreeDModeTracker.h"
#include "tracking/TrackAreaCounting.h"
#include "tracking/TrackHeat.h"
#include "tracking/Tracking.h"
#include "util/DevicePath.h"
#include "util/ProcessQueue.h"
#include "util/ThreeDCalculationCamera.h"

using testsupport::queryValue;

namespace {

constexpr double frameCounted = 2.0;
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
class AreaCountingSceneTest : public testsupport::InstalledDeviceScene {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(install(false));
        openHandler();
        setParameter("InLine", "0,1|159,1");
        setParameter("OutLine", "159,118|0,118");
        setParameter("queueCounting", "1");
        setParameter("AreaCountingZone", "40,20|120,20|120,100|40,100");
        setParameter("frameCounted", std::to_string(static_cast<int>(frameCounted)));
        handler->refresh();
        openCounting(true);
        openVerification();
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
        makeAnalyzer();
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
    EXPECT_EQ("0", queryValue(root.file(kestrineFolder + "eventRaw.db"), "SELECT COUNT(*) FROM EventRaw;"));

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

// The floor trackers (area, stay, queue and heat) on a device whose
// calibration exists only as the calibration file: the camera control makes
// the camera geometry at start from the missing calibration rows (no field of
// view, every pixel on the floor at (0, 0)), and the rectifier recalculates
// that same object in place at its first calibrated frame, and again after a
// calibration made while the program runs (here a lens of another field of
// view). The trackers follow the geometry: somebody who appears in the middle
// of the floor goes on probation and is not held as noise at the floor
// border, the floor space has an area on the floor, and the recalibration
// moves it.
TEST_F(AreaCountingSceneTest, FloorTrackersFollowTheCameraRecalculatedInPlace)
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
    const int frames = static_cast<int>(scene.duration() * fps);
    const auto& rendered = renderedOnce("floor-appearing-640x240", frames, [&](int index) {
        return renderer.render(scene, index / fps, index);
    });
    // The calibration file holds the sets of both lenses.
    rig.writeCalibrationFile(devicePath(projectFolder + "scaled rectification parameter.xml"), {10, 12});

    const auto floorTracker = [this](const Case& c) -> tckPpl::TrackAreaCounting* {
        auto* counter = dynamic_cast<NormalCounter*>(analyzer->getNormalCounter().get());
        if (counter == nullptr || counter->getTracking() == nullptr ||
            counter->getTracking()->getTrackingMode() != c.trackingMode)
            return nullptr;
        auto* mode = dynamic_cast<ThreeDModeTracker*>(counter->getTracking()->getTracker());
        return mode ? dynamic_cast<tckPpl::TrackAreaCounting*>(&mode->getTracker()) : nullptr;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setParameter("FOV", "10");
        setParameter("DetectionMode", c.detectionMode);
        setParameter("queueCounting", c.queueCounting);
        setParameter("AreaCountingZone", "");
        handler->refresh();
        const auto& scaled = handler->getParamTable().getScaledSetting();
        geometry = std::make_shared<ThreeDCalculation::Camera>(
            cv::Mat(), scaled.getDisparity(), scaled.getSGBMSADWindow(), cv::Point(0, 0), scaled.getSize(),
            static_cast<float>(handler->getParamTable().getIdealSetting().getFOV()) / 10);
        const ThreeDCalculation::Camera* const made = geometry.get();
        const std::uint64_t uncalibrated = geometry->getVersion();

        analyzer = std::make_unique<StereoImageAnalyzer>(services(), *verification, geometry);
        analyzer->init();
        int firstOnProbation = -1;
        int firstHandedOut = -1;
        int heldAtTheEnd = -1;
        tckPpl::TrackAreaCounting* tracker = nullptr;
        for (int index = 0; index < frames; ++index) {
            analyzer->analyze(rendered[static_cast<std::size_t>(index)], index + 1, static_cast<float>(1.0 / fps));
            tracker = floorTracker(c);
            ASSERT_NE(tracker, nullptr);
            if (firstOnProbation < 0 && !tracker->getProbationPeople().empty())
                firstOnProbation = index;
            if (firstHandedOut < 0 && !tracker->getPeople().empty())
                firstHandedOut = index;
        }
        ASSERT_EQ(geometry.get(), made);
        ASSERT_NE(geometry->getVersion(), uncalibrated) << "the first calibrated frame recalculates the camera";
        // The stander, on either list, in the last frame.
        for (const auto* list : {&tracker->getPeople(), &tracker->getProbationPeople()})
            for (const auto& person : *list)
                if (const auto* record = dynamic_cast<const tckPpl::People3d*>(person.get()))
                    heldAtTheEnd = record->edgeHoldFrames;
        EXPECT_GE(firstOnProbation, 0) << "the newcomer in the middle goes on probation";
        EXPECT_TRUE(firstHandedOut < 0 || firstHandedOut > firstOnProbation)
            << "handed out in frame " << firstHandedOut << ", on probation in frame " << firstOnProbation;
        EXPECT_EQ(heldAtTheEnd, 0) << "somebody standing in the middle is no noise at the floor border";
        const std::vector<cv::Point2f> floor = tracker->getFloorSpaceOnFloor();
        ASSERT_GE(floor.size(), 3U);
        EXPECT_GT(cv::contourArea(floor), 4.0) << "square metres of floor seen";
        if (const auto* heat = dynamic_cast<const tckPpl::TrackHeat*>(tracker))
            EXPECT_DOUBLE_EQ(heat->getFloorArea(), cv::contourArea(floor));

        // A recalibration for another lens: the settings refresh re-initialises
        // the analyzer, which lays the floor out with the camera as it still
        // is; its next frame recalculates the camera for the new lens.
        setParameter("FOV", "12");
        handler->refresh();
        analyzer->init();
        ASSERT_NE(floorTracker(c), nullptr);
        const std::vector<cv::Point2f> laidOut = floorTracker(c)->getFloorSpaceOnFloor();
        const std::uint64_t before = geometry->getVersion();
        analyzer->analyze(rendered.front(), frames + 1, static_cast<float>(1.0 / fps));
        ASSERT_EQ(geometry.get(), made);
        ASSERT_NE(geometry->getVersion(), before) << "the new calibration recalculates the camera";
        tracker = floorTracker(c);
        ASSERT_NE(tracker, nullptr);
        const std::vector<cv::Point2f> moved = tracker->getFloorSpaceOnFloor();
        ASSERT_EQ(moved.size(), laidOut.size());
        double shift = 0.0;
        for (std::size_t i = 0; i < moved.size(); ++i)
            shift = std::max(shift, cv::norm(moved[i] - laidOut[i]));
        EXPECT_GT(shift, 0.1) << "metres the floor corners moved with the new lens";
        if (const auto* heat = dynamic_cast<const tckPpl::TrackHeat*>(tracker))
            EXPECT_DOUBLE_EQ(heat->getFloorArea(), cv::contourArea(moved));
        analyzer.reset();
    }
}

}
