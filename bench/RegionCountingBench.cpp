/*
 * Times one frame of the multiple-line tracker on a steady crowd of simulated walkers, first with
 * no region counters and then with ten regions that each hold an in-counter, an out-counter and a
 * heat counter. A stub environment supplies the settings and does nothing on the log calls, apart
 * from counting raw event rows and handing out path ids. The benchmark runs 30 untimed frames so
 * the tracker holds everyone, then times process() alone for each frame. At the end it reports the
 * counter count and the event rows, and resets the static staff-button state.
 */
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "counting/HeatCounter.h"
#include "counting/Incounter.h"
#include "counting/Outcounter.h"
#include "tracking/StaffExclusionButton.h"
#include "tracking/TrackPeople.h"
#include "tracking/TrackerEnvironmentInterface.h"

namespace {

// Multiple-line counting settings with nothing written anywhere.
class QuietEnvironment : public tckPpl::TrackerEnvironmentInterface {
public:
    // Only green noise and multiple-line counting differ from the default settings; settings()
    // returns this `current` on every call.
    QuietEnvironment()
    {
        current.greenNoise = false;
        current.multipleLineCounting = true;
    }
    tckPpl::TrackerSettings settings() const override { return current; }
    std::string eventDatabase() const override { return ":memory:"; }
    // Path ids start at 1 and rise by one for each call.
    int getPathId() override { return ++paths; }
    void logPath(const tckPpl::FinishedPath&) override {}
    void logTrackingInfo(const std::string&) override {}
    void logTrackingError(const std::string&) override {}
    void logStaffButtonInfo(const std::string&) override {}
    // The event values are dropped; only the number of rows is kept, for the rowsPerFrame counter.
    void writeEventRaw(int, int, int, int, int, int, int) override { ++rows; }
    bool enableAreaCountingWithHeatDwell() const override { return false; }
    float frameCounted() const override { return 10.0F; }

    tckPpl::TrackerSettings current;
    int paths = 0;
    int rows = 0;
};

// People on a 1.5 m grid, each walking a circle of 0.3 m radius; pixels at
// 10 px per metre, so the circles of one row cross a line at y = 0 (row 0)
// or y = 15 (row 1) twice per turn.
std::vector<tckCmn::humanPoint> walkers(int count, int frame)
{
    std::vector<tckCmn::humanPoint> points;
    for (int i = 0; i < count; ++i) {
        // The phase rises by 0.4 rad per frame, and each person is offset by 0.7 rad so they do
        // not move in step; for example, person 0 on frame 0 is at (0.3, 0) m, pixel (3, 0).
        const float angle = 0.4F * static_cast<float>(frame) + 0.7F * static_cast<float>(i);
        tckCmn::humanPoint p;
        // Twenty people fill a row, so 30 people make row 0 (20 people) and row 1 (10 people); the
        // x centres run up to 28.5 m.
        p.position = {1.5F * static_cast<float>(i % 20) + 0.3F * std::cos(angle),
                      1.5F * static_cast<float>(i / 20) + 0.3F * std::sin(angle)};
        p.height = 1.7F;
        // lround rounds to the nearest pixel, so a position of -0.3 m gives -3 px.
        p.pixel = {static_cast<int>(std::lround(p.position.x * 10.0F)), static_cast<int>(std::lround(p.position.y * 10.0F))};
        points.push_back(p);
    }
    return points;
}

// Each region: an in-line and an out-line across the walkers' rows and a
// dwell zone around a few of them, in pixels.
tckPpl::TrackPeople::Counters regionCounters(int regions)
{
    tckPpl::TrackPeople::Counters counters;
    for (int r = 0; r < regions; ++r) {
        const std::string name = std::to_string(r + 1);
        // Even regions put their line at y = 0 and odd ones at y = 15, the two walker rows at 1.5
        // m times 10 px.
        const int y = (r % 2) * 15;
        // The line runs from x = -10 to 300 px, which spans every column: the rightmost walker
        // reaches 28.8 m, or 288 px.
        const std::vector<cv::Point> line{{300, y}, {-10, y}};
        // The out-counter gets the same line with its end points swapped.
        const std::vector<cv::Point> reversed{{-10, y}, {300, y}};
        // The zone is 40 px (4 m) wide and shifts 30 px per region; its y range of -10 to 25
        // covers both rows with their 3 px swing.
        const std::vector<cv::Point> zone{{30 * r, -10}, {30 * r + 40, -10}, {30 * r + 40, 25}, {30 * r, 25}};
        counters.push_back(std::make_shared<Incounter<cv::Point>>(line, std::vector<cv::Point>{}, std::vector<cv::Point>{},
                                                                  std::vector<cv::Point>{}, false, false, 0, name));
        counters.push_back(std::make_shared<Outcounter<cv::Point>>(reversed, std::vector<cv::Point>{},
                                                                   std::vector<cv::Point>{}, std::vector<cv::Point>{},
                                                                   false, false, 0, name));
        counters.push_back(std::make_shared<HeatCounter>(zone, name));
    }
    // Each counter is initialised before the tracker receives the list.
    for (auto& counter : counters)
        counter->init();
    return counters;
}

// One frame of the multiple-line tracker with 30 people, with no region
// counters (the tracker's own time) and with 10 regions of three counters.
void BM_RegionCountingFrame(benchmark::State& state)
{
    const int regions = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    auto environment = std::make_shared<QuietEnvironment>();
    tckPpl::TrackPeople tracker(environment, regionCounters(regions), 0);
    auto mats = std::make_shared<TrackingInterface::TrackMats>();
    const float dt = 0.1F;
    // The tracker gets the speed from the settings times the 0.1 s frame time, scaled by 100.
    const float scaled = static_cast<float>(environment->current.speed) * dt * 100.0F;
    int frame = 0;
    // The warm-up frames are not timed, so the timed frames start with every walker already
    // tracked.
    for (; frame < 30; ++frame) {
        auto detections = walkers(count, frame);
        tracker.process(scaled, dt, detections, mats, static_cast<unsigned short>(frame));
    }
    for (auto _ : state) {
        // Building the detections is kept out of the measured time.
        state.PauseTiming();
        auto detections = walkers(count, frame);
        state.ResumeTiming();
        tracker.process(scaled, dt, detections, mats, static_cast<unsigned short>(frame));
        ++frame;
    }
    // The result is flagged if the tracker no longer holds exactly one person per walker.
    if (tracker.getPeople().size() != static_cast<std::size_t>(count))
        state.SkipWithError("tracker lost people");
    state.counters["counters"] = static_cast<double>(tracker.getCounters().size());
    // kAvgIterations divides the total row count by the number of timed iterations; that total
    // also includes rows written during the warm-up frames.
    state.counters["rowsPerFrame"] =
        benchmark::Counter(static_cast<double>(environment->rows), benchmark::Counter::kAvgIterations);
    // The staff-button state is static, so it is cleared to keep it from leaking into later
    // benchmarks.
    tckPpl::StaffExclusionButton::resetForTesting();
}
BENCHMARK(BM_RegionCountingFrame)->Args({0, 30})->Args({10, 30})->Unit(benchmark::kMicrosecond);

}
