// The image classifiers: milliseconds per inference of the stand-in models
// (32 x 32 x 3 staff tag, 64 x 64 x 3 human versus noise) on Arm NN's CPU
// reference backend, the bare library call; and frames per second of the
// frame analyzer on rendered 1920 x 720 frames of people walking over the
// counting line with each classifier off and on. Staff-tag inference runs on
// the classifier's own worker, off the frame road; the figure for it is the
// analysis thread's rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/DeviceInstaller.h"
#include "bench/BareStereoChain.h"
#include "bench/BenchDevice.h"
#include "counting/NormalCounter.h"
#include "counting/StereoImageAnalyzer.h"
#include "params/ParamHandler.h"
#include "platform/ArmNnModelLoader.h"
#include "sim/SceneScript.h"
#include "sim/StandInClassifierModels.h"
#include "sim/StereoRig.h"
#include "sim/StereoSceneRenderer.h"
#include "storage/SqlDatabase.h"
#include "counting/Verification.h"
#include "util/DevicePath.h"
#include "util/HostKind.h"

namespace {

using benchsupport::rig;

// Argument: the model's input side (32 or 64).
void inference(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const auto bytes = side == 32 ? inference::StandInClassifierModels::staffTagModel()
                                  : inference::StandInClassifierModels::humanNoiseModel();
    auto loaded = inference::ArmNnModelLoader().loadBytes(bytes, side, side);
    if (!loaded.interpreter) {
        state.SkipWithError(loaded.error.c_str());
        return;
    }
    auto input = loaded.interpreter->inputTensor();
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(i % 255) / 255.0F;
    for (auto _ : state) {
        loaded.interpreter->invoke();
        benchmark::DoNotOptimize(loaded.interpreter->outputTensor()[0]);
    }
    state.SetLabel(std::to_string(side) + "x" + std::to_string(side) + "x3");
}

const std::vector<cv::Mat>& frames()
{
    static const std::vector<cv::Mat> rendered = [] {
        stereoSim::StereoSceneRenderer::Settings settings;
        settings.frameSize = {1920, 720};
        const stereoSim::StereoSceneRenderer renderer(rig(), settings, 7);
        stereoSim::SceneScript scene("bench", 7);
        auto plain = stereoSim::SceneScript::walker(1, 1.78, {-0.45, 2.6}, {-0.45, -2.6}, 0.0, 1.3);
        auto tagged = stereoSim::SceneScript::walker(2, 1.86, {0.45, -2.6}, {0.45, 2.6}, 0.5, 1.3);
        tagged.wearsTag = true;
        scene.addPerson(plain);
        scene.addPerson(tagged);
        std::vector<cv::Mat> list;
        for (int i = 0; i < 60; ++i)
            list.push_back(renderer.render(scene, i / 15.0, i));
        return list;
    }();
    return rendered;
}

// Arguments: staff-tag classifier on, human-versus-noise classifier on.
void analyze(benchmark::State& state)
{
    const auto& list = frames();
    {
        benchsupport::BenchDevice device({{"StaffExclusion", state.range(0) ? "1" : "0"},
                                          {"humanDetectionTflite", state.range(1) ? "1" : "2"}});
        const std::string project = devicePath("/home/pi/projects/Ombrevale/");
        inference::StandInClassifierModels::write(project + "SE_mobilenetv2_0.5_retrained_0.9880_lowlatency.tflite",
                                                  project + "HN_mobilenetv2_0.5_0.9765_lowlatency.tflite");
        ParamHandler& handler = device.handler;
        Verification& verification = *device.verification;
        std::shared_ptr<ThreeDCalculation::Camera> geometry;
        StereoImageAnalyzer analyzer(handler, verification, geometry);
        analyzer.init();
        int number = 0;
        std::size_t index = 0;
        double seconds = 0.0;
        long frames = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            analyzer.analyze(list[index], ++number, 1.0F / 15.0F);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++frames;
            index = (index + 1) % list.size();
        }
        state.counters["fps"] = static_cast<double>(frames) / seconds;
    }
    state.SetLabel(std::string("staff ") + (state.range(0) ? "on" : "off") + ", human " +
                   (state.range(1) ? "on" : "off"));
}

BENCHMARK(inference)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(analyze)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(120);

}
