// Frames per second of the frame analyzer on rendered 1920 x 720 stereo
// frames of people walking over the counting line, at the default working
// size 160 x 120 (MaxArea 19200) and at 320 x 240 (MaxArea 76800), with the
// time of each stage of the counting hub; and, on the same frames and working
// size, the bare OpenCV chain the rectifier wraps (two remaps, grey
// conversion, block matching, conversion to float pixels, reprojection).
// The figure to read is the counter "ratio": analyze time over bare chain.
// A third run switches the background model on (it is off by default); a
// fourth tracks with the multiple-hypothesis tracker (LegacyTracking 3) in
// place of the line tracker, so the two "fps" and "ms track" figures compare.
//
// Each run works in a temporary device root installed as on a device, with
// the rendered rig's calibration, the program's parameter handler and the
// counting line across the middle of the image.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/BareStereoChain.h"
#include "counting/NormalCounter.h"
#include "counting/StereoImageAnalyzer.h"
#include "counting/Verification.h"
#include "params/ParamHandler.h"
#include "sim/SceneScript.h"
#include "sim/StereoRig.h"
#include "sim/StereoSceneRenderer.h"
#include "storage/DeviceInstaller.h"
#include "storage/SqlDatabase.h"
#include "util/DevicePath.h"
#include "util/HostKind.h"

namespace {

constexpr int frameCount = 90;
constexpr float period = 1.0F / 15.0F;

using benchsupport::rig;

// Six seconds of the "crossing" scene at 15 frames per second.
const std::vector<cv::Mat>& frames()
{
    static const std::vector<cv::Mat> rendered = [] {
        stereoSim::StereoSceneRenderer::Settings settings;
        settings.frameSize = {1920, 720};
        const stereoSim::StereoSceneRenderer renderer(rig(), settings, 7);
        const stereoSim::SceneScript scene = stereoSim::SceneScript::named("crossing", 7);
        std::vector<cv::Mat> list;
        for (int i = 0; i < frameCount; ++i)
            list.push_back(renderer.render(scene, i / 15.0, i));
        return list;
    }();
    return rendered;
}

// A temporary installed device with the program's parameter handler.
class Device {
public:
    Device(int maxArea, bool background, int legacyTracking = 0)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrine-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        setenv("KESTRINE_ROOT", root.c_str(), 1);
        hostKind::setDevelopmentHost(false);
        if (!deviceInstaller::install().ok())
            throw std::runtime_error("device installation failed");
        const std::string project = devicePath("/home/pi/projects/Ombrevale/");
        rig().writeCalibrationFile(project + "scaled rectification parameter.xml", {10});
        stereoSim::StereoRig::writeFovFile(project + "fov.txt", 10);
        handler.init("", "", "", "", "", "", "", "", "", "", "", "", "", "");
        const std::string main = sqlDatabase::BasicTable::getDatabase();
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"InLine", "0,60|159,60"},
                                          {"OutLine", "159,60|0,60"},
                                          {"MaxArea", std::to_string(maxArea)},
                                          {"BackgroundEnable", background ? "1" : "0"},
                                          {"LegacyTracking", std::to_string(legacyTracking)}})
            sqlDatabase::exec(main, "UPDATE param SET value = " + sqlDatabase::quote(value) +
                                        " WHERE param = " + sqlDatabase::quote(name) + ";");
        handler.refresh();
        verification = std::make_unique<Verification>(handler.getParamTable().getEnvironment(),
                                                      sqlDatabase::ParamTable::getRecording());
    }
    ~Device()
    {
        verification.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    std::string root;
    ParamHandler handler;
    std::unique_ptr<Verification> verification;
};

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
    Device device(static_cast<int>(state.range(0)), state.range(1) != 0, static_cast<int>(state.range(2)));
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

    std::size_t index = 0;
    double analyzeSeconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        analyzer.analyze(list[index], ++number, period);
        analyzeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        index = (index + 1) % list.size();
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
    state.counters["ms analyzer rest"] = perFrame * 1000.0 - stages;
    state.counters["fps"] = 1.0 / perFrame;
    benchsupport::BareStereoChain bare = bareChainOf(device.handler);
    const double bareSeconds = bare.secondsPerFrame(list, 3);
    state.counters["ms bare chain"] = bareSeconds * 1000.0;
    state.counters["ratio"] = perFrame / bareSeconds;
    const cv::Size working = device.handler.getParamTable().getScaledSetting().getSize();
    state.SetLabel(std::to_string(working.width) + "x" + std::to_string(working.height));
}

// Argument: MaxArea.
void bareChain(benchmark::State& state)
{
    const auto& list = frames();
    Device device(static_cast<int>(state.range(0)), false);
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
