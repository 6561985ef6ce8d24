// Per-frame cost of the height-map people detector at the 160 x 120 working
// size with 0, 5 and 15 people in view, on one and on four threads of
// OpenCV's worker pool (which the blob search shares); and the
// whole road from a side-by-side frame to detected points (rectifier and
// detector) next to the bare OpenCV chain of the rectifier on the same frames
// (two remaps, grey conversion, StereoBM, conversion to float pixels and
// reprojectImageTo3D). The figure to read for the second pair is the ratio.
//
// Arguments: detectorProcess (people, threads); frameToPoints and bareChain
// (frame width, people).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/BareStereoChain.h"
#include "detection/DepthMapAnalyzer.h"
#include "params/ParamText.h"
#include "sim/SceneScript.h"
#include "sim/StereoRig.h"
#include "sim/StereoSceneRenderer.h"
#include "stereo/Rectifier.h"

namespace {

using benchsupport::BareStereoChain;
using benchsupport::RigRectifierSettings;
using benchsupport::rig;
using stereoSim::SceneScript;
using stereoSim::StereoRig;

// People standing on a grid over the visible floor: 5 in a cross, 15 on a
// 5 x 3 grid 1 m apart.
SceneScript crowd(int people)
{
    SceneScript scene("bench", 7);
    std::vector<cv::Point2d> places;
    if (people == 5)
        places = {{0.0, 0.0}, {-1.0, -0.7}, {1.0, -0.7}, {-1.0, 0.7}, {1.0, 0.7}};
    else if (people == 15)
        for (int i = 0; i < 15; ++i)
            places.emplace_back(-2.0 + 1.0 * (i % 5), -0.9 + 0.9 * (i / 5));
    int id = 1;
    for (const cv::Point2d& at : places) {
        scene.addPerson(SceneScript::stander(id, 1.6 + 0.015 * id, at, 0.5 * id, 0.0, 2.0));
        ++id;
    }
    scene.setMinimumDuration(2.0);
    return scene;
}

const cv::Mat& frame(int width, int people)
{
    static std::map<std::pair<int, int>, cv::Mat> frames;
    cv::Mat& f = frames[{width, people}];
    if (f.empty()) {
        stereoSim::StereoSceneRenderer::Settings settings;
        settings.frameSize = cv::Size(width, width * 3 / 8);
        f = stereoSim::StereoSceneRenderer(rig(), settings, 3).render(crowd(people), 1.0, 15);
    }
    return f;
}

// The detector's settings at their catalogue defaults, 160 x 120.
struct DetectorSettings {
    DetectionParams params()
    {
        return {environment, tracking, blockMatching, camera, pinkPatch, displayControl, recording, {}};
    }

    sqlDatabase::ParamTableElement::EnvironmentParam environment;
    sqlDatabase::ParamTableElement::TrackingParam tracking;
    sqlDatabase::ParamTableElement::BlockMatchingParam blockMatching;
    sqlDatabase::ParamTableElement::CameraParam camera;
    sqlDatabase::ParamTableElement::PinkPatchParam pinkPatch;
    sqlDatabase::ParamTableElement::DisplayControlParam displayControl;
    sqlDatabase::ParamTableElement::RecordingParam recording;
};

std::unique_ptr<Rectifier> calibratedRectifier(RigRectifierSettings& settings,
                                               std::shared_ptr<ThreeDCalculation::Camera>& camera)
{
    auto rect = std::make_unique<Rectifier>(settings.params(), camera, "", "");
    rect->init();
    return rect;
}

// The rectified point image of a rendered 640 x 240 frame.
cv::Mat pointImage(int people)
{
    RigRectifierSettings settings;
    std::shared_ptr<ThreeDCalculation::Camera> camera;
    auto rect = calibratedRectifier(settings, camera);
    cv::Mat pair, points;
    rect->process(frame(640, people), pair, &points);
    return points;
}

void detectorProcess(benchmark::State& state)
{
    const int people = static_cast<int>(state.range(0));
    const cv::Mat points = pointImage(people);
    if (points.empty()) {
        state.SkipWithError("no point image");
        return;
    }
    DetectorSettings settings;
    DepthMapAnalyzer detector(settings.params());
    detector.init();
    const cv::Mat none;
    const int saved = cv::getNumThreads();
    cv::setNumThreads(static_cast<int>(state.range(1)));
    std::size_t found = 0;
    for (auto _ : state) {
        auto mats = std::make_shared<DetectionInterface::DepthMapAnalyzerMats>(points, none, none);
        found = detector.process(mats, true)->size();
        benchmark::DoNotOptimize(found);
    }
    cv::setNumThreads(saved);
    state.counters["points"] = static_cast<double>(found);
}

void frameToPoints(benchmark::State& state)
{
    const cv::Mat& input = frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    RigRectifierSettings rectifierSettings;
    std::shared_ptr<ThreeDCalculation::Camera> camera;
    auto rect = calibratedRectifier(rectifierSettings, camera);
    if (!rect->isCalibrated()) {
        state.SkipWithError("not calibrated");
        return;
    }
    DetectorSettings detectorSettings;
    DepthMapAnalyzer detector(detectorSettings.params());
    detector.init();
    const cv::Mat none;
    cv::Mat pair, points;
    std::size_t found = 0;
    for (auto _ : state) {
        rect->process(input, pair, &points);
        auto mats = std::make_shared<DetectionInterface::DepthMapAnalyzerMats>(points, none, none);
        found = detector.process(mats, true)->size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["points"] = static_cast<double>(found);
}

void bareChain(benchmark::State& state)
{
    const cv::Mat& input = frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    BareStereoChain chain(input.size(), cv::Size(160, 120), 16, 7);
    for (auto _ : state)
        chain.run(input);
}

void detectorArguments(benchmark::internal::Benchmark* b)
{
    for (int people : {0, 5, 15})
        for (int threads : {1, 4})
            b->Args({people, threads});
    b->Unit(benchmark::kMicrosecond);
}

void roadArguments(benchmark::internal::Benchmark* b)
{
    for (int width : {1920, 640})
        for (int people : {0, 5, 15})
            b->Args({width, people});
    b->Unit(benchmark::kMicrosecond);
}

}

BENCHMARK(detectorProcess)->Apply(detectorArguments);
BENCHMARK(frameToPoints)->Apply(roadArguments);
BENCHMARK(bareChain)->Apply(roadArguments);
