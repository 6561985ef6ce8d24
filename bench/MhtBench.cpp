// The multiple-hypothesis tracker on synthetic detections: milliseconds per
// engine scan at 1, 5, 10 and 20 reports per frame (people walking circles
// on a 1.5 m grid, one clutter report every fourth frame), the same at 10
// reports against the group-hypothesis limit and the N-scan depth, and a
// soak of 10^5 frames through the adapter whose resident memory is read
// after 10^4 frames and at the end (the counter "growth MB" should stay near 0).
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <random>
#include <unistd.h>

#include "tracking/TrackerEnvironmentInterface.h"
#include "tracking/mht/CONSTVEL_MDL.h"
#include "tracking/mht/CORNER_TRACK_MHT.h"
#include "tracking/mht/MHTTracker.h"

namespace {

// Environment for the soak's tracker adapter. Every logging and event hook discards its input, the
// settings are default-constructed, and the event database is in memory, so nothing outside the
// process is written.
class QuietEnvironment : public tckPpl::TrackerEnvironmentInterface {
public:
    tckPpl::TrackerSettings settings() const override { return {}; }
    std::string eventDatabase() const override { return ":memory:"; }
    int getPathId() override { return 0; }
    void logPath(const tckPpl::FinishedPath&) override {}
    void logTrackingInfo(const std::string&) override {}
    void logTrackingError(const std::string&) override {}
    void logStaffButtonInfo(const std::string&) override {}
    void writeEventRaw(int, int, int, int, int, int, int) override {}
    bool enableAreaCountingWithHeatDwell() const override { return false; }
    float frameCounted() const override { return 10.0F; }
};

// Builds one frame of reports. Person i circles a point of a five-column grid (column i % 5, row i
// / 5, spacing 1.5) with radius 0.4, turning 0.08 rad per frame, offset by 0.7 rad per person. For
// example, i = 7 at frame 0 circles (3.0, 1.5) at angle 4.9. The pixel is the position times 20.
std::vector<tckCmn::humanPoint> walkers(int count, int frame, std::mt19937& random)
{
    std::vector<tckCmn::humanPoint> points;
    for (int i = 0; i < count; ++i) {
        const float angle = 0.08F * static_cast<float>(frame) + 0.7F * static_cast<float>(i);
        tckCmn::humanPoint p;
        p.position = {1.5F * static_cast<float>(i % 5) + 0.4F * std::cos(angle),
                      1.5F * static_cast<float>(i / 5) + 0.4F * std::sin(angle)};
        p.pixel = {static_cast<int>(p.position.x * 20.0F), static_cast<int>(p.position.y * 20.0F)};
        points.push_back(p);
    }
    // On frames divisible by 4, one clutter report is added at a uniform spot in [0, 7.5) on both
    // axes. It draws from the caller's generator, so a given seed always yields the same sequence.
    if (frame % 4 == 0) {
        std::uniform_real_distribution<float> where(0.0F, 7.5F);
        tckCmn::humanPoint c;
        c.position = {where(random), where(random)};
        points.push_back(c);
    }
    return points;
}

// Arguments: reports per frame, maxGHypos, maxDepth.
void BM_MhtScan(benchmark::State& state)
{
    const int reports = static_cast<int>(state.range(0));
    mht::CONSTVEL_MDL model(0.65, 0.65, 0.01, 100, 0.5, 0.004, 20, 0.855, 200, 0.9, 0.09);
    mht::ptrDLIST_OF<mht::MODEL> models;
    models.append(&model);
    // The depth argument, range(2), is passed first and the group-hypothesis limit, range(1),
    // third; this matches the Args order reports, maxGHypos, maxDepth.
    mht::CORNER_TRACK_MHT engine(static_cast<int>(state.range(2)), 0.001, static_cast<int>(state.range(1)), models,
                                 std::log(2e-05));
    std::mt19937 random(1);
    int frame = 0;
    // Fifty untimed scans let trees and groups build up before measurement starts, so each timed
    // scan works on an established hypothesis structure.
    for (; frame < 50; ++frame) {
        engine.addReports(mht::CORNERLIST(walkers(reports, frame, random), frame));
        engine.scan();
    }
    for (auto _ : state) {
        // Report generation and the clearing of recorded tracks and false alarms run with the
        // timer paused. Clearing keeps those lists from growing across iterations.
        state.PauseTiming();
        engine.addReports(mht::CORNERLIST(walkers(reports, frame, random), frame));
        engine.getRecordedTracks().clear();
        engine.getRecordedFalseAlarms().clear();
        ++frame;
        state.ResumeTiming();
        engine.scan();
    }
    // Counts after the last scan show how many trees and groups the given limits left alive.
    state.counters["trees"] = engine.getTrees().getLength();
    state.counters["groups"] = engine.getGroups().getLength();
}
BENCHMARK(BM_MhtScan)
    ->Args({1, 300, 9})
    ->Args({5, 300, 9})
    ->Args({10, 300, 9})
    ->Args({20, 300, 9})
    ->Args({10, 10, 9})
    ->Args({10, 100, 9})
    ->Args({10, 1000, 9})
    ->Args({10, 300, 3})
    ->Args({10, 300, 20})
    ->Unit(benchmark::kMillisecond);

// Reads the resident page count, the second field of /proc/self/statm, and scales it by the page
// size to megabytes. If the file cannot be read, both fields stay 0 and the result is 0.
double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A single iteration runs every frame. The early memory sample is taken at frame frames / 10 (10^4
// of 10^5), and the people counter keeps the largest count seen on any frame.
void BM_MhtSoak(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    for (auto _ : state) {
        mht::MHTTracker tracker(std::make_shared<QuietEnvironment>(), {});
        std::mt19937 random(2);
        double early = 0.0;
        std::size_t people = 0;
        for (int k = 0; k < frames; ++k) {
            // Frame stamps run 1 to 65536 and then wrap; for example, k = 65536 is stamped 1
            // again.
            tracker.process(mht::CORNERLIST(walkers(5, k, random), k % 65536 + 1));
            if (k == frames / 10)
                early = residentMegabytes();
            people = std::max(people, tracker.getPeople().size());
        }
        const double late = residentMegabytes();
        state.counters["RSS after 10% MB"] = early;
        state.counters["RSS at end MB"] = late;
        state.counters["growth MB"] = late - early;
        state.counters["people"] = static_cast<double>(people);
        state.counters["tracks"] = static_cast<double>(tracker.getEngine().getRecordedTracks().size());
        state.counters["false alarms"] = static_cast<double>(tracker.getEngine().getRecordedFalseAlarms().size());
    }
}
BENCHMARK(BM_MhtSoak)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}
