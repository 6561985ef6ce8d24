// Frames per second of the frame analyzer on rendered 1920 x 720 stereo
// frames of people walking over the counting line, at the default working
// size 160 x 120 (MaxArea 19200) and at 320 x 240 (MaxArea 76800), with the
// time of each stage of the counting hub; and, on the same frames and working
// size, the bare OpenCV chain the rectifier wraps (two remaps, grey
// conversion, block matching, conversion to float pixels, reprojection).
// The figure to read is the counter "ratio": analyze time over bare chain,
// the two run one after the other on each frame of the timed loop, taking
// turns at going first.
// A third run switches the background model on (it is off by default); a
// fourth tracks with the multiple-hypothesis tracker (LegacyTracking 3) in
// place of the line tracker, so the two "fps" and "ms track" figures compare.
//
// Each run works in a temporary device root installed as on a device, with
// the rendered rig's calibration, the program's parameter handler and the
// counting line across the middle of the image.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/BareStereoChain.h"
#include "bench/BenchDevice.h"
#include "counting/NormalCounter.h"
#include "counting/StereoImageAnalyzer.h"

namespace {

constexpr int frameCount = 90;
constexpr float period = 1.0F / 15.0F;

using benchsupport::rig;

// Six seconds of the "crossing" scene.
const std::vector<cv::Mat>& frames()
{
    return benchsupport::crossingFrames(frameCount);
}

// A device with the MaxArea, the background model on or off and the LegacyTracking.
benchsupport::BenchDevice makeDevice(int maxArea, bool background, int legacyTracking = 0)
{
    return benchsupport::BenchDevice({{"MaxArea", std::to_string(maxArea)},
                                      {"BackgroundEnable", background ? "1" : "0"},
                                      {"LegacyTracking", std::to_string(legacyTracking)}});
}

benchsupport::BareStereoChain bareChainOf(ParamHandler& handler)
{
    const sqlDatabase::ScaledSetting& scaled = handler.getParamTable().getScaledSetting();
    return benchsupport::BareStereoChain(frames().front().size(), scaled.getSize(), scaled.getDisparity(),
                                         scaled.getSGBMSADWindow());
}

// Arguments: MaxArea, background model on, LegacyTracking.
void analyze(benchmark::State& state)
{
    const auto& list = frames();
    auto device = makeDevice(static_cast<int>(state.range(0)), state.range(1) != 0, static_cast<int>(state.range(2)));
    std::shared_ptr<ThreeDCalculation::Camera> geometry;
    StereoImageAnalyzer analyzer(device.handler, *device.verification, geometry);
    analyzer.init();
    auto* counter = dynamic_cast<NormalCounter*>(analyzer.getNormalCounter().get());
    if (counter == nullptr || !counter->getRectifier().isCalibrated()) {
        state.SkipWithError("the stereo counter is not calibrated");
        return;
    }
    // One pass to warm up the background model and the matcher.
    int number = 0;
    for (const cv::Mat& frame : list)
        analyzer.analyze(frame, ++number, period);
    const NormalCounter::StageTimes before = counter->getStageTimes();

    // The bare chain runs on the same frames as the analyzer, the same number
    // of times, in the same loop so load on the machine hits both alike; the
    // one that goes first on a frame alternates, since the second finds the
    // frame in the cache.
    benchsupport::BareStereoChain bare = bareChainOf(device.handler);
    for (const cv::Mat& frame : list)
        bare.run(frame);
    std::size_t index = 0;
    bool bareFirst = false;
    double analyzeSeconds = 0.0;
    double bareSeconds = 0.0;
    const auto timed = [](auto&& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        const cv::Mat& frame = list[index];
        if (bareFirst)
            bareSeconds += timed([&] { bare.run(frame); });
        analyzeSeconds += timed([&] { analyzer.analyze(frame, ++number, period); });
        if (!bareFirst)
            bareSeconds += timed([&] { bare.run(frame); });
        index = (index + 1) % list.size();
        // Each frame takes both places over two passes.
        bareFirst = index == 0 ? bareFirst : !bareFirst;
    }

    const NormalCounter::StageTimes& after = counter->getStageTimes();
    const double frames = static_cast<double>(after.frames - before.frames);
    double stages = 0.0;
    for (std::size_t s = 0; s < NormalCounter::stageCount; ++s) {
        const double ms = (after.total[s] - before.total[s]) / frames * 1000.0;
        stages += ms;
        state.counters[std::string("ms ") + NormalCounter::stageNames[s]] = ms;
    }
    const double perFrame = analyzeSeconds / frames;
    const double barePerFrame = bareSeconds / frames;
    state.counters["ms analyzer rest"] = perFrame * 1000.0 - stages;
    state.counters["fps"] = 1.0 / perFrame;
    state.counters["ms bare chain"] = barePerFrame * 1000.0;
    state.counters["ratio"] = perFrame / barePerFrame;
    const cv::Size working = device.handler.getParamTable().getScaledSetting().getSize();
    state.SetLabel(std::to_string(working.width) + "x" + std::to_string(working.height));
}

// Argument: MaxArea.
void bareChain(benchmark::State& state)
{
    const auto& list = frames();
    auto device = makeDevice(static_cast<int>(state.range(0)), false);
    benchsupport::BareStereoChain bare = bareChainOf(device.handler);
    std::size_t index = 0;
    for (auto _ : state) {
        bare.run(list[index]);
        index = (index + 1) % list.size();
    }
}

BENCHMARK(analyze)
    ->Args({19200, 0, 0})
    ->Args({76800, 0, 0})
    ->Args({19200, 1, 0})
    ->Args({19200, 0, 3})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);
BENCHMARK(bareChain)->Arg(19200)->Arg(76800)->Unit(benchmark::kMillisecond);

}
