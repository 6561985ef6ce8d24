/*
 * Times the single-line tracker per frame with 1 to 200 simulated walkers, and the assignment
 * solver on square cost matrices of size 8 to 256. The tracker benchmark drives a stub environment
 * that does nothing with the output and warms the tracker with 30 untimed frames. It then times
 * process() and reports how many people remain and how many extra ids were issued. The solver
 * benchmarks build one seeded matrix per size, with either uniform random costs or a near-diagonal
 * shape, and fit the timings to a complexity curve.
 */
#include <cmath>
#include <random>

#include <benchmark/benchmark.h>

#include "tracking/AssignmentProblemSolver.h"
#include "tracking/StaffExclusionButton.h"
#include "tracking/TrackPeople.h"
#include "tracking/TrackerEnvironmentInterface.h"

namespace {

// Line-counting settings with nothing written anywhere.
class QuietEnvironment : public tckPpl::TrackerEnvironmentInterface {
public:
    // Only green noise is turned off; multiple-line counting keeps its default.
    QuietEnvironment() { current.greenNoise = false; }
    tckPpl::TrackerSettings settings() const override { return current; }
    std::string eventDatabase() const override { return ":memory:"; }
    // Path ids start at 1 and rise by one for each call.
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

// People on a 1.5 m grid, each walking a circle of 0.3 m radius at 1.2 m/s
// (10 frames per second), so the scene keeps the same N people frame after frame.
std::vector<tckCmn::humanPoint> walkers(int count, int frame)
{
    std::vector<tckCmn::humanPoint> points;
    points.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // At 0.4 rad per frame and 10 frames per second, a walker turns at 4 rad/s on a 0.3 m
        // radius, which is 1.2 m/s.
        const float angle = 0.4F * static_cast<float>(frame) + 0.7F * static_cast<float>(i);
        tckCmn::humanPoint p;
        p.position = {1.5F * static_cast<float>(i % 20) + 0.3F * std::cos(angle),
                      1.5F * static_cast<float>(i / 20) + 0.3F * std::sin(angle)};
        // Heights step by 1 cm from 1.60 m to 1.89 m and repeat every 30 people.
        p.height = 1.6F + 0.01F * static_cast<float>(i % 30);
        // The cast truncates toward zero, so 0.29 m becomes 2 px and -0.29 m becomes -2 px.
        p.pixel = {static_cast<int>(p.position.x * 10.0F), static_cast<int>(p.position.y * 10.0F)};
        points.push_back(p);
    }
    return points;
}

// One frame of the line tracker with N people present.
void BM_LineTrackerFrame(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    auto environment = std::make_shared<QuietEnvironment>();
    // This tracker is built without region counters, so only its own line counting runs.
    tckPpl::TrackPeople tracker(environment, 0);
    auto mats = std::make_shared<TrackingInterface::TrackMats>();
    const float dt = 0.1F;
    const float scaled = static_cast<float>(environment->current.speed) * dt * 100.0F;
    int frame = 0;
    for (; frame < 30; ++frame) { // settle: everyone tracked, statuses up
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
    // The result is flagged if the tracker's head count differs from the walker count after the
    // timed frames.
    if (tracker.getPeople().size() != static_cast<std::size_t>(count))
        state.SkipWithError("tracker lost people");
    state.counters["people"] = static_cast<double>(tracker.getPeople().size());
    // The formula counts ids from 1, so the next id minus one is the number issued; for example, a
    // next id of 51 with 50 walkers gives 0, and any positive value means people were dropped and
    // re-created.
    state.counters["newIds"] = static_cast<double>(tracker.getNextPeopleId() - 1 - count);
    // The staff-button state is static, so it is cleared to keep it from leaking into later
    // benchmarks.
    tckPpl::StaffExclusionButton::resetForTesting();
}
BENCHMARK(BM_LineTrackerFrame)->Arg(1)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

// The optimal method on N x N matrices: uniform random costs, and the shape
// the tracker builds (each detection near one person, 50 elsewhere).
std::vector<std::vector<double>> randomMatrix(int n, bool trackerShaped)
{
    // Seeding with n gives each size the same matrix on every run.
    std::mt19937 random(static_cast<unsigned>(n));
    std::uniform_real_distribution<double> cost(0.0, 1.0);
    std::vector<std::vector<double>> m(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            m[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                trackerShaped ? (r == c ? 0.01 * cost(random) : 50.0) : cost(random);
    return m;
}

void solve(benchmark::State& state, bool trackerShaped, AssignmentProblemSolver::TMethod method)
{
    const int n = static_cast<int>(state.range(0));
    const auto matrix = randomMatrix(n, trackerShaped);
    std::vector<int> assignment;
    for (auto _ : state) {
        // The solver is constructed inside the loop, so its setup is part of each timed solve.
        AssignmentProblemSolver solver;
        benchmark::DoNotOptimize(solver.Solve(matrix, assignment, method));
    }
    // Setting N lets the framework fit the timings across sizes to the requested curve.
    state.SetComplexityN(n);
}

void BM_SolverOptimalRandom(benchmark::State& state)
{
    solve(state, false, AssignmentProblemSolver::optimal);
}
void BM_SolverOptimalTrackerShaped(benchmark::State& state)
{
    solve(state, true, AssignmentProblemSolver::optimal);
}
void BM_SolverGreedyRandom(benchmark::State& state)
{
    // This variant runs the solver's without_forbidden_assignments method on random matrices.
    solve(state, false, AssignmentProblemSolver::without_forbidden_assignments);
}
// Sizes double from 8 to 256, which gives six runs per benchmark; the fit is to N cubed.
BENCHMARK(BM_SolverOptimalRandom)->RangeMultiplier(2)->Range(8, 256)->Complexity(benchmark::oNCubed)->Unit(benchmark::kMicrosecond);
// Complexity() without an argument lets the framework choose the best-fitting curve.
BENCHMARK(BM_SolverOptimalTrackerShaped)->RangeMultiplier(2)->Range(8, 256)->Complexity()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SolverGreedyRandom)->RangeMultiplier(2)->Range(8, 256)->Complexity(benchmark::oNCubed)->Unit(benchmark::kMicrosecond);

}
