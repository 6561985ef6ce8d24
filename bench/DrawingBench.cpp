// The live-view overlay: the time of Drawing::process per frame with 0, 10
// and 30 tracked people (30-point paths) in the smooth and the plain style,
// at the default working size 160 x 120 and at 320 x 240; and the frame
// analyzer's frames per second on rendered stereo frames of people crossing
// the counting line with a live viewer connected, with the overlay on and
// off (without it the live view is the counter's view as it is).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BareStereoChain.h"
#include "bench/BenchDevice.h"
#include "counting/NormalCounter.h"
#include "counting/StereoImageAnalyzer.h"
#include "counting/Verification.h"
#include "params/ParamHandler.h"
#include "params/ParamTable.h"
#include "sim/SceneScript.h"
#include "sim/StereoRig.h"
#include "sim/StereoSceneRenderer.h"
#include "storage/DeviceInstaller.h"
#include "storage/SqlDatabase.h"
#include "tracking/People3d.h"
#include "util/DevicePath.h"
#include "util/HostKind.h"
#include "web/Drawing.h"

namespace {

constexpr float period = 1.0F / 15.0F;

// People walking diagonally over the image, each with a 30-point path.
std::vector<std::shared_ptr<tckCmn::People>> walkers(int count, cv::Size size)
{
    std::vector<std::shared_ptr<tckCmn::People>> people;
    for (int n = 0; n < count; ++n) {
        const cv::Point start(10 + (n * 37) % (size.width - 60), 10 + (n * 23) % (size.height - 60));
        tckCmn::humanPoint first(start.x, start.y);
        first.height = 1.7F;
        auto person = std::make_shared<tckPpl::People3d>(first, static_cast<unsigned short>(n + 1), nullptr);
        for (int i = 1; i < 30; ++i) {
            tckCmn::humanPoint point(start.x + i, start.y + i);
            point.height = 1.7F;
            person->appendToPath(point);
        }
        person->color = {200, 240, 180};
        people.push_back(person);
    }
    return people;
}

// Arguments: MaxArea, people, smooth style.
void process(benchmark::State& state)
{
    sqlDatabase::ParamTable params(nullptr);
    params.getCamera().getMaxArea() = static_cast<int>(state.range(0));
    params.getEnvironment().getInLine() = {{0, 60}, {159, 60}};
    params.getEnvironment().getOutLine() = {{159, 60}, {0, 60}};
    params.getDisplayControl().getLiveviewSmooth() = state.range(2) != 0;
    params.getScaledSetting().refresh({});
    const cv::Size size = params.getScaledSetting().getSize();
    Drawing drawing(params);
    drawing.init();
    const auto people = walkers(static_cast<int>(state.range(1)), size);
    LiveViewOverlayInterface::Frame frame;
    frame.image = cv::Mat(size, CV_8UC3, cv::Scalar(90, 110, 130));
    frame.secondImage = frame.image.clone();
    frame.period = period;
    frame.timeText = "Mon Dec 14 10:00:00 2026";
    frame.persons = &people;
    frame.liveviewSmooth = state.range(2) != 0;
    cv::Mat live;
    cv::Mat second;
    for (auto _ : state) {
        drawing.process(frame, live, second);
        benchmark::DoNotOptimize(live.data);
    }
    state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) +
                   (state.range(2) != 0 ? " smooth" : " plain"));
}

// Three seconds of the "crossing" scene at 15 frames per second.
const std::vector<cv::Mat>& frames()
{
    return benchsupport::crossingFrames(45, 1.0);
}

// Argument: overlay on.
void analyzeWithViewer(benchmark::State& state)
{
    benchsupport::BenchDevice device;
    ParamHandler& handler = device.handler;
    Verification& verification = *device.verification;
    std::shared_ptr<ThreeDCalculation::Camera> geometry;
    StereoImageAnalyzer analyzer(handler, verification, geometry);
    if (state.range(0) != 0)
        analyzer.setOverlay(std::make_unique<Drawing>(handler));
    analyzer.init();
    handler.getParamTable().getCamera().setLiveStreamActive(1);
    const auto& list = frames();
    int number = 0;
    for (const cv::Mat& frame : list)
        analyzer.analyze(frame, ++number, period);
    benchsupport::analyseInTurn(state, analyzer, list, number, period);
    state.SetLabel(state.range(0) != 0 ? "overlay on" : "overlay off");
}

BENCHMARK(process)
    ->ArgsProduct({{19200, 76800}, {0, 10, 30}, {1, 0}})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.3);
BENCHMARK(analyzeWithViewer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}
