#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

#include "classify/IoBoard.h"
#include "classify/TofControllerInterface.h"
#include "classify/TofStaffExclusion.h"
#include "platform/InMemoryGpio.h"
#include "tracking/People3d.h"

namespace {

// The same sensor record on every read: all 64 zones equally strong, so every
// zone is a candidate.
class SteadyTof : public TofControllerInterface {
public:
    SteadyTof()
        : TofControllerInterface(GPIO_QZR_API(std::make_shared<IoBoard>(IoBoard::Setup{
                                     std::make_shared<InMemoryGpio>(), "", "", [](std::chrono::milliseconds) {},
                                     "mpg123"})),
                                 [](std::chrono::milliseconds) {})
    {
        nlohmann::json pixels = nlohmann::json::array();
        for (int zone = 0; zone < 64; ++zone)
            pixels.push_back({{"DistanceValue", 1200}, {"PixelNo", zone}, {"SignalRate", 500}, {"Status", 5}});
        record = {{"DistancePixel", pixels}, {"Timestamp", "2026-03-01_12:00:00.050"}};
    }
    nlohmann::json getFrameData() override { return record; }
    void printModelName() override {}
    void convertResultsToJson() override {}
    void pollRangingData() override {}
    void initSensor() override {}

    nlohmann::json record;
};

// process() with a footprint of 320 x 240 pixels, a frame matched in the
// call that reads it, 64 candidates and the given number of people spread
// over the footprint.
void BM_TofStaffExclusionProcess(benchmark::State& state)
{
    std::ostringstream quiet;
    auto* previous = std::cout.rdbuf(quiet.rdbuf());
    TofStaffExclusion::Settings settings;
    settings.delayFrameMappingCycle = 1;
    settings.staffTofThreshold = 1000000;  // nobody turns staff: every call does the full work
    TofStaffExclusion::Live live;
    live.enabled = [] { return true; };
    live.mountingHeight = [] { return 3.0F; };
    TofStaffExclusion exclusion(settings, live, std::make_unique<SteadyTof>());
    exclusion.placeFootprint({{0, 0}, {320, 0}, {320, 240}, {0, 240}});
    std::cout.rdbuf(previous);

    TrackingInterface::PeopleList people;
    for (int i = 0; i < state.range(0); ++i) {
        tckCmn::humanPoint head;
        head.pixel = {(i * 37) % 320, (i * 53) % 240};
        head.height = 1.7F;
        head.headRect = {head.pixel.x - 5, head.pixel.y - 5, 10, 10};
        head.bodyRect = {head.pixel.x - 15, head.pixel.y - 15, 30, 30};
        people.push_back(std::make_shared<tckPpl::People3d>(head, static_cast<unsigned short>(i + 1), nullptr));
    }
    const cv::Mat none;
    for (auto _ : state)
        exclusion.process(people, none, none, 3.0F, none, none, none);
    state.counters["candidates"] = static_cast<double>(
        TofStaffExclusion::candidates(exclusion.parseFrame(SteadyTof().record)->pixels).size());
}
BENCHMARK(BM_TofStaffExclusionProcess)->Arg(50)->Arg(10)->Unit(benchmark::kMicrosecond);

}
