/*
 * Times one frame of the line, area, stay and queue trackers through a shared template, and one
 * frame of the two-dimensional tracker, on synthetic walkers at 1, 10 and 50 people. Each
 * benchmark builds its own silent environment, feeds 30 untimed frames so the tracker settles, and
 * then times one frame per iteration while detection generation is paused. Afterwards, a run whose
 * final person count differs from the expected count is marked as an error, and the count is
 * reported as a counter.
 */
#include <cmath>
#include <memory>

#include <benchmark/benchmark.h>

#include "tracking/Persons.h"
#include "tracking/StaffExclusionButton.h"
#include "tracking/TrackAreaCounting.h"
#include "tracking/TrackPeople.h"
#include "tracking/TrackQueue.h"
#include "tracking/TrackStayPeople.h"
#include "tracking/TrackerEnvironmentInterface.h"
#include "util/ThreeDCalculationCamera.h"

// One frame of each tracker of the front end's modes with N people present,
// on the same detections: the line tracker, the area, stay and queue
// trackers, and the two-dimensional tracker (which follows at most 20).

namespace {

// Settings of every mode with nothing written anywhere: a 160 x 120 working
// image seen from 20 m up, so that the floor space covers the whole crowd,
// and the area-counting zone over the whole image.
class QuietEnvironment : public tckPpl::TrackerEnvironmentInterface {
public:
    QuietEnvironment()
    {
        current.greenNoise = false;
        current.maxMissingFrame = 10;
        current.ceilingHeight = 20.0F;
        current.floorSpace = {{0, 0}, {159, 0}, {159, 119}, {0, 119}};
        current.areaCountingZone = current.floorSpace;
        current.morphy = 15.0F;
        current.scale = 2.0F;
    }
    tckPpl::TrackerSettings settings() const override { return current; }
    std::string eventDatabase() const override { return ":memory:"; }
    // Hands out path ids 1, 2, 3 and so on, so every finished path gets a distinct id.
    int getPathId() override { return ++paths; }
    void logPath(const tckPpl::FinishedPath&) override {}
    void logTrackingInfo(const std::string&) override {}
    void logTrackingError(const std::string&) override {}
    void logStaffButtonInfo(const std::string&) override {}
    void writeEventRaw(int, int, int, int, int, int, int) override {}
    bool enableAreaCountingWithHeatDwell() const override { return false; }
    float frameCounted() const override { return 10.0F; }

    tckPpl::TrackerSettings current;
    int paths = 0;
};

// Pinhole intrinsics with focal lengths 80 and 60 and the principal point at (80, 60), the centre
// of the 160 x 120 working image.
std::shared_ptr<ThreeDCalculation::Camera> camera()
{
    const cv::Mat intrinsic = (cv::Mat_<double>(3, 3) << 80, 0, 80, 0, 60, 60, 0, 0, 1);
    return std::make_shared<ThreeDCalculation::Camera>(intrinsic, 0, 0, 1.0F, cv::Point(80, 60), cv::Size(160, 120));
}

// People on a 1.5 m grid around the image centre, each walking a circle of
// 0.3 m radius at 1.2 m/s (10 frames per second); the pixel follows the floor
// position at 10 px per metre, inside a 320 x 240 working image.
std::vector<tckCmn::humanPoint> walkers(int count, int frame)
{
    std::vector<tckCmn::humanPoint> points;
    points.reserve(static_cast<std::size_t>(count));
    // Twenty people per row: i = 0 circles (-14.25, -1.5) and i = 19 circles (14.25, -1.5), and i
    // = 20 starts the next row at y = 0. At frame 0, i = 0 stands at (-13.95, -1.5), which maps to
    // pixel (10, 35).
    for (int i = 0; i < count; ++i) {
        const float angle = 0.4F * static_cast<float>(frame) + 0.7F * static_cast<float>(i);
        tckCmn::humanPoint p;
        p.position = {1.5F * static_cast<float>(i % 20) - 14.25F + 0.3F * std::cos(angle),
                      1.5F * static_cast<float>(i / 20) - 1.5F + 0.3F * std::sin(angle)};
        // Heights vary from 1.60 to 1.89 m and repeat every 30 people.
        p.height = 1.6F + 0.01F * static_cast<float>(i % 30);
        p.pixel = {static_cast<int>((p.position.x + 15.0F) * 10.0F), static_cast<int>((p.position.y + 5.0F) * 10.0F)};
        points.push_back(p);
    }
    return points;
}

// Frame interval in seconds given to every process call; it matches the walkers' 10 frames per
// second.
constexpr float dt = 0.1F;
constexpr int settleFrames = 30; // everyone tracked (and off probation), statuses up

template <typename Tracker>
void threeD(benchmark::State& state, const std::shared_ptr<QuietEnvironment>& environment, Tracker& tracker)
{
    const int count = static_cast<int>(state.range(0));
    tracker.refreshSetting();
    auto mats = std::make_shared<TrackingInterface::TrackMats>();
    // An all-zero 8-bit map sized to the 160 x 120 working image of the settings.
    mats->greenNoiseMap = cv::Mat::zeros(120, 160, CV_8UC1);
    // The speed setting is left at its default, and the scaled value is speed × 0.1 × 100, which
    // is 10 × speed.
    const float scaled = static_cast<float>(environment->current.speed) * dt * 100.0F;
    int frame = 0;
    for (; frame < settleFrames; ++frame) {
        auto detections = walkers(count, frame);
        tracker.process(scaled, dt, detections, mats, static_cast<unsigned short>(frame));
    }
    // Only the process call is timed. The frame counter keeps advancing from the settle frames, so
    // the walkers continue their circles without a jump.
    for (auto _ : state) {
        state.PauseTiming();
        auto detections = walkers(count, frame);
        state.ResumeTiming();
        tracker.process(scaled, dt, detections, mats, static_cast<unsigned short>(frame));
        ++frame;
    }
    // Checked after timing. Every walker must still be tracked, because a run that dropped people
    // would time a smaller crowd.
    if (tracker.getPeople().size() != static_cast<std::size_t>(count))
        state.SkipWithError("tracker lost people");
    state.counters["people"] = static_cast<double>(tracker.getPeople().size());
    // Resets the staff exclusion button's class-level state so that the next benchmark starts from
    // the same state.
    tckPpl::StaffExclusionButton::resetForTesting();
}

void BM_LineTracker(benchmark::State& state)
{
    auto environment = std::make_shared<QuietEnvironment>();
    tckPpl::TrackPeople tracker(environment, 0);
    threeD(state, environment, tracker);
}

void BM_AreaTracker(benchmark::State& state)
{
    auto environment = std::make_shared<QuietEnvironment>();
    std::shared_ptr<ThreeDCalculation::Camera> geometry = camera();
    tckPpl::TrackAreaCounting tracker(environment, geometry, 0);
    threeD(state, environment, tracker);
}

void BM_StayTracker(benchmark::State& state)
{
    auto environment = std::make_shared<QuietEnvironment>();
    std::shared_ptr<ThreeDCalculation::Camera> geometry = camera();
    tckPpl::TrackStayPeople tracker(environment, geometry, 0);
    threeD(state, environment, tracker);
}

void BM_QueueTracker(benchmark::State& state)
{
    auto environment = std::make_shared<QuietEnvironment>();
    std::shared_ptr<ThreeDCalculation::Camera> geometry = camera();
    tckPpl::TrackQueue tracker(environment, geometry, "", 0);
    threeD(state, environment, tracker);
}

void BM_TwoDTracker(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    auto environment = std::make_shared<QuietEnvironment>();
    Persons persons(environment);
    auto mats = std::make_shared<TrackingInterface::TrackMats>();
    // The two-dimensional tracker receives a 32-bit float map sized to the walkers' 320 x 240
    // pixel space, unlike the 8-bit 160 x 120 map of the three-dimensional trackers.
    mats->greenNoiseMap = cv::Mat::zeros(240, 320, CV_32FC1);
    int frame = 0;
    for (; frame < settleFrames; ++frame) {
        auto detections = walkers(count, frame);
        persons.mainProcess(detections, mats);
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto detections = walkers(count, frame);
        state.ResumeTiming();
        persons.mainProcess(detections, mats);
        ++frame;
    }
    // The tracker caps its crowd at Persons::maximumPeople, so the 50-walker run expects that cap
    // rather than 50, while smaller runs expect every walker.
    const auto expected = static_cast<std::size_t>(std::min(count, Persons::maximumPeople));
    if (persons.getPeople().size() != expected)
        state.SkipWithError("tracker lost people");
    state.counters["people"] = static_cast<double>(persons.getPeople().size());
}

BENCHMARK(BM_LineTracker)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AreaTracker)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StayTracker)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueueTracker)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoDTracker)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

}
