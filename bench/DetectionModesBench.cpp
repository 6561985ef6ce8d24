// Frames per second of the frame analyzer in each detection mode on the same
// rendered 1920 x 720 stereo frames (six seconds of people walking over the
// counting line), at the default working size 160 x 120: 0 the stereo
// counter, 1 the virtual beams, 2 the single-image blob counter. The figure
// to read is "fps", mode against mode 0.
//
// Each run works in a temporary device root installed as on a device, with
// the rendered rig's calibration, the program's parameter handler and the
// counting line across the middle of the image.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchDevice.h"
#include "counting/StereoImageAnalyzer.h"

namespace {

constexpr int frameCount = 90;
constexpr float period = 1.0F / 15.0F;

const std::vector<cv::Mat>& frames()
{
    return benchsupport::crossingFrames(frameCount);
}

// Argument: DetectionMode.
void analyzeMode(benchmark::State& state)
{
    const auto& list = frames();
    const int mode = static_cast<int>(state.range(0));
    benchsupport::BenchDevice device({{"DetectionMode", std::to_string(mode)}});
    std::shared_ptr<ThreeDCalculation::Camera> geometry;
    StereoImageAnalyzer analyzer(device.handler, *device.verification, geometry);
    analyzer.init();
    if (analyzer.getCounterKind() != mode) {
        state.SkipWithError("the analyzer did not make the counter of this mode");
        return;
    }
    int number = 0;
    for (const cv::Mat& frame : list)
        analyzer.analyze(frame, ++number, period);
    benchsupport::analyseInTurn(state, analyzer, list, number, period);
    state.SetLabel("DetectionMode " + std::to_string(mode));
}

BENCHMARK(analyzeMode)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}
