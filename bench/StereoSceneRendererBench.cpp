#include <benchmark/benchmark.h>

#include "sim/SceneScript.h"
#include "sim/StereoSceneRenderer.h"

// Rendering one side-by-side frame of the "mixed" scene (six people, a box)
// at the sizes the camera delivers; the ray maps are built once beforehand.
static void renderFrame(benchmark::State& state)
{
    const stereoSim::StereoRig rig;
    stereoSim::StereoSceneRenderer::Settings settings;
    settings.frameSize = cv::Size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const stereoSim::StereoSceneRenderer renderer(rig, settings, 1);
    const auto scene = stereoSim::SceneScript::named("mixed", 1);
    int frame = 0;
    for (auto _ : state) {
        cv::Mat image = renderer.render(scene, 7.5, frame++);
        benchmark::DoNotOptimize(image.data);
    }
    state.counters["people"] = static_cast<double>(scene.posesAt(7.5).size());
}
BENCHMARK(renderFrame)->Args({640, 240})->Args({1920, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// Building the per-pixel ray map of one 960 x 720 camera half.
static void rayMap(benchmark::State& state)
{
    const stereoSim::StereoRig rig;
    for (auto _ : state) {
        cv::Mat rays = rig.rayMap({960, 720}, 720, 0);
        benchmark::DoNotOptimize(rays.data);
    }
}
BENCHMARK(rayMap)->Unit(benchmark::kMillisecond);
