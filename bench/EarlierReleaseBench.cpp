// The earlier release's figures. emptyVsDepth: time per frame of the frame
// analyzer on the same rendered 1920 x 720 frames of people crossing the
// counting line (working size 160 x 120), with the detector that reports
// nothing (argument 1) and with the depth detector (argument 0); the
// counters "ms detect" and "ms per frame" compare. generateMap: the five
// hourly maps of 500 tracks of 200 points each on the 640 x 480 canvas.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BareStereoChain.h"
#include "counting/NormalCounter.h"
#include "counting/StereoImageAnalyzer.h"
#include "counting/Verification.h"
#include "legacy/EarlierCounterParts.h"
#include "legacy/PersonMapGenerate.h"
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

const std::vector<cv::Mat>& frames()
{
    static const std::vector<cv::Mat> rendered = [] {
        stereoSim::StereoSceneRenderer::Settings settings;
        settings.frameSize = {1920, 720};
        const stereoSim::StereoSceneRenderer renderer(benchsupport::rig(), settings, 7);
        const stereoSim::SceneScript scene = stereoSim::SceneScript::named("crossing", 7);
        std::vector<cv::Mat> list;
        for (int i = 0; i < frameCount; ++i)
            list.push_back(renderer.render(scene, i / 15.0, i));
        return list;
    }();
    return rendered;
}

class Device {
public:
    Device()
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
        benchsupport::rig().writeCalibrationFile(project + "scaled rectification parameter.xml", {10});
        stereoSim::StereoRig::writeFovFile(project + "fov.txt", 10);
        handler.init("", "", "", "", "", "", "", "", "", "", "", "", "", "");
        const std::string main = sqlDatabase::BasicTable::getDatabase();
        for (const auto& [name, value] :
             {std::pair<std::string, std::string>{"InLine", "0,60|159,60"}, {"OutLine", "159,60|0,60"}})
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

// Argument: 1 the empty detector, 0 the depth detector.
void emptyVsDepth(benchmark::State& state)
{
    const auto& list = frames();
    Device device;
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
