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
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BareStereoChain.h"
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

class Device {
public:
    explicit Device(int detectionMode)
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
                                          {"DetectionMode", std::to_string(detectionMode)}})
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

// Argument: DetectionMode.
void analyzeMode(benchmark::State& state)
{
    const auto& list = frames();
    const int mode = static_cast<int>(state.range(0));
    Device device(mode);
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

    std::size_t index = 0;
    double seconds = 0.0;
    long long analysed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        analyzer.analyze(list[index], ++number, period);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++analysed;
        index = (index + 1) % list.size();
    }
    state.counters["fps"] = static_cast<double>(analysed) / seconds;
    state.SetLabel("DetectionMode " + std::to_string(mode));
}

BENCHMARK(analyzeMode)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}
