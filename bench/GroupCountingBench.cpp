/*
 * Times one frame of the group counter for 2 to 40 people walking in pairs. The people are built
 * once and moved through 30 untimed frames so the groups can form; after that, each timed
 * iteration moves them one step with the clock paused and measures only process. The events sink
 * drops every write, so the figure is the counter's own work.
 */
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "counting/GroupCountingCounter.h"
#include "tracking/People3d.h"

namespace {

// Events are never confirmed here: nothing is written.
class NoEvents : public EventTriggerServicesInterface {
public:
    void writeEventRaw(int, int, int, int, int, int, int) override {}
    bool enableAreaCountingWithHeatDwell() const override { return false; }
    float frameCounted() const override { return 10.0F; }
};

tckCmn::humanPoint pointAt(cv::Point2f floor)
{
    // The pixel is the floor position at 40 pixels per metre, truncated; for example, (1.25, 0.5)
    // m gives pixel (50, 20).
    tckCmn::humanPoint p(static_cast<int>(floor.x * 40.0F), static_cast<int>(floor.y * 40.0F));
    p.position = floor;
    return p;
}

// N people walking in pairs (0.5 m apart, pairs 2 m apart) at 1 m/s, 10
// frames per second: one frame of the group counter once the groups stand.
void BM_GroupCounterFrame(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const float dt = 0.1F;
    GroupCountingCounter counter(std::make_shared<NoEvents>(), [](const std::string&) {});
    counter.setThresholds(5.0F, 30.0F, 1.0F, 0.25F, 0.5F);
    std::vector<std::shared_ptr<tckCmn::People>> people;
    std::vector<cv::Point2f> at;
    for (int i = 0; i < count; ++i) {
        // Person i starts at y = 2 * (i / 2) + 0.5 * (i % 2): people 0 and 1 stand at 0 and 0.5 m,
        // people 2 and 3 at 2 and 2.5 m.
        at.emplace_back(0.0F, 2.0F * static_cast<float>(i / 2) + 0.5F * static_cast<float>(i % 2));
        people.push_back(std::make_shared<tckPpl::People3d>(pointAt(at.back()), static_cast<unsigned short>(i + 1),
                                                            nullptr));
    }
    auto step = [&] {
        for (int i = 0; i < count; ++i) {
            at[static_cast<std::size_t>(i)].x += dt;
            people[static_cast<std::size_t>(i)]->appendToPath(pointAt(at[static_cast<std::size_t>(i)]));
        }
    };
    for (int frame = 0; frame < 30; ++frame) {
        step();
        counter.process(people, dt);
    }
    for (auto _ : state) {
        state.PauseTiming();
        step();
        state.ResumeTiming();
        counter.process(people, dt);
    }
    state.counters["groups"] = static_cast<double>(counter.getGroupCount());
}
BENCHMARK(BM_GroupCounterFrame)->Arg(2)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);

}
