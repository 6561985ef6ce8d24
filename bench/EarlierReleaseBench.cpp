// The earlier release's figures. emptyVsDepth: time per frame of the frame
// analyzer on the same rendered 1920 x 720 frames of people crossing the
// counting line (working size 160 x 120), with the detector that reports
// nothing (argument 1) and with the depth detector (argument 0); the
// counters "ms detect" and "ms per frame" compare. generateMap: the five
// hourly maps of 500 tracks of 200 points each on the 640 x 480 canvas.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchDevice.h"
#include "counting/NormalCounter.h"
#include "counting/StereoImageAnalyzer.h"
#include "legacy/EarlierCounterParts.h"
#include "legacy/PersonMapGenerate.h"

namespace {

constexpr int frameCount = 90;
constexpr float period = 1.0F / 15.0F;

const std::vector<cv::Mat>& frames()
{
    return benchsupport::crossingFrames(frameCount);
}

// Argument: 1 the empty detector, 0 the depth detector.
void emptyVsDepth(benchmark::State& state)
{
    const auto& list = frames();
    benchsupport::BenchDevice device;
    std::shared_ptr<ThreeDCalculation::Camera> geometry;
    StereoImageAnalyzer analyzer(device.handler, *device.verification, geometry);
    analyzer.setCounterParts(legacy::earlierCounterParts(state.range(0) != 0));
    analyzer.init();
    auto* counter = dynamic_cast<NormalCounter*>(analyzer.getNormalCounter().get());
    if (counter == nullptr || !counter->getRectifier().isCalibrated()) {
        state.SkipWithError("the stereo counter is not calibrated");
        return;
    }
    int number = 0;
    for (const cv::Mat& frame : list)
        analyzer.analyze(frame, ++number, period);
    const NormalCounter::StageTimes before = counter->getStageTimes();
    std::size_t index = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        analyzer.analyze(list[index], ++number, period);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        index = (index + 1) % list.size();
    }
    const NormalCounter::StageTimes& after = counter->getStageTimes();
    const double counted = static_cast<double>(after.frames - before.frames);
    state.counters["ms detect"] =
        (after.total[NormalCounter::detectStage] - before.total[NormalCounter::detectStage]) / counted * 1000.0;
    state.counters["ms track"] =
        (after.total[NormalCounter::trackStage] - before.total[NormalCounter::trackStage]) / counted * 1000.0;
    state.counters["ms per frame"] = seconds / counted * 1000.0;
    state.SetLabel(state.range(0) != 0 ? "empty detector" : "depth detector");
}

void generateMap(benchmark::State& state)
{
    cv::RNG rng(5);
    legacy::PersonMapGenerate::Lists lists;
    for (int track = 0; track < 500; ++track) {
        legacy::PersonMapGenerate::Path path;
        cv::Point3f at(rng.uniform(0.0F, 160.0F), rng.uniform(0.0F, 120.0F), rng.uniform(1.0F, 2.0F));
        for (int point = 0; point < 200; ++point) {
            at.x = std::clamp(at.x + rng.uniform(-1.5F, 1.5F), 0.0F, 159.0F);
            at.y = std::clamp(at.y + rng.uniform(-1.5F, 1.5F), 0.0F, 119.0F);
            path.push_back(at);
        }
        (track % 5 == 0 ? lists.noise : lists.paths).push_back(path);
        if (track % 10 == 0)
            lists.brokenPaths.emplace_back(track, path);
    }
    const cv::Mat canvas = cv::Mat::zeros(480, 640, CV_8UC3);
    legacy::PersonMapGenerate generator(19200);
    for (auto _ : state) {
        generator.generateMap(canvas, lists);
        benchmark::DoNotOptimize(generator.getPathMap().data);
    }
}

BENCHMARK(emptyVsDepth)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(generateMap)->Unit(benchmark::kMillisecond);

}
