#pragma once

// What the analyzer benchmarks share: rendered frames of the "crossing"
// scene and a temporary device root installed as on a device, with the
// rendered rig's calibration, the program's parameter handler and the
// counting line across the middle of the image.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "bench/BareStereoChain.h"
#include "counting/Verification.h"
#include "params/ParamHandler.h"
#include "sim/SceneScript.h"
#include "sim/StereoRig.h"
#include "sim/StereoSceneRenderer.h"
#include "storage/DeviceInstaller.h"
#include "storage/SqlDatabase.h"
#include "util/DevicePath.h"
#include "util/HostKind.h"

namespace benchsupport {

// `count` frames of the "crossing" scene at 1920 x 720 and 15 frames per
// second from `fromSeconds` into the scene, rendered once per program.
inline const std::vector<cv::Mat>& crossingFrames(int count, double fromSeconds = 0.0)
{
    static std::map<std::pair<int, double>, std::vector<cv::Mat>> rendered;
    std::vector<cv::Mat>& list = rendered[{count, fromSeconds}];
    if (list.empty()) {
        stereoSim::StereoSceneRenderer::Settings settings;
        settings.frameSize = {1920, 720};
        const stereoSim::StereoSceneRenderer renderer(rig(), settings, 7);
        const stereoSim::SceneScript scene = stereoSim::SceneScript::named("crossing", 7);
        for (int i = 0; i < count; ++i)
            list.push_back(renderer.render(scene, fromSeconds + i / 15.0, i));
    }
    return list;
}

// A temporary installed device root (KESTRINE_ROOT points at it) with the
// program's parameter handler and a verification log writer. The parameter
// rows are written over the counting line across the middle before the
// handler's refresh; the root is removed on destruction.
class BenchDevice {
public:
    using Rows = std::vector<std::pair<std::string, std::string>>;

    explicit BenchDevice(const Rows& rows = {})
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
        Rows all{{"InLine", "0,60|159,60"}, {"OutLine", "159,60|0,60"}};
        all.insert(all.end(), rows.begin(), rows.end());
        for (const auto& [name, value] : all)
            sqlDatabase::exec(main, "UPDATE param SET value = " + sqlDatabase::quote(value) +
                                        " WHERE param = " + sqlDatabase::quote(name) + ";");
        handler.refresh();
        verification = std::make_unique<Verification>(handler.getParamTable().getEnvironment(),
                                                      sqlDatabase::ParamTable::getRecording());
    }
    ~BenchDevice()
    {
        verification.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    BenchDevice(const BenchDevice&) = delete;
    BenchDevice& operator=(const BenchDevice&) = delete;

    std::string root;
    ParamHandler handler;
    std::unique_ptr<Verification> verification;
};

// Analyses `frames` in turn, one frame per benchmark iteration, timing only
// the analysis, and sets the "fps" counter. `number` is the last frame number
// the analyzer saw.
template <typename Analyzer>
void analyseInTurn(benchmark::State& state, Analyzer& analyzer, const std::vector<cv::Mat>& frames, int& number,
                   float period)
{
    std::size_t index = 0;
    double seconds = 0.0;
    long long analysed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        analyzer.analyze(frames[index], ++number, period);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++analysed;
        index = (index + 1) % frames.size();
    }
    state.counters["fps"] = static_cast<double>(analysed) / seconds;
}

}
