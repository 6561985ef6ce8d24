// Per-frame cost of Rectifier::process next to the bare OpenCV chain it wraps
// (two remaps, grey conversion, the matcher, conversion to float pixels and
// reprojectImageTo3D) on the same rendered frames, for the device frame
// 1920 x 720 and the 640 x 240 frame, both matched at 160 x 120; and the
// disparity quality of our matcher settings on the aloe pair of Debian's
// opencv-doc package next to plain StereoBM and StereoSGBM.
//
// Arguments of the timing benchmarks: frame width, number of disparities,
// matching (0 block matching, 1 semi-global three-way, 2 block matching with
// the WLS filter). The figure to read is the ratio of the two timings.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/disparity_filter.hpp>

#include "bench/BareStereoChain.h"
#include "params/ParamText.h"
#include "sim/SceneScript.h"
#include "sim/StereoRig.h"
#include "sim/StereoSceneRenderer.h"
#include "stereo/Rectifier.h"

namespace {

using benchsupport::BareStereoChain;
using benchsupport::Matching;
using benchsupport::rig;
using stereoSim::StereoRig;

const cv::Mat& frame(int width)
{
    static std::map<int, cv::Mat> frames;
    cv::Mat& f = frames[width];
    if (f.empty()) {
        stereoSim::StereoSceneRenderer::Settings settings;
        settings.frameSize = cv::Size(width, width * 3 / 8);
        f = stereoSim::StereoSceneRenderer(rig(), settings, 3)
                .render(stereoSim::SceneScript::named("standing", 3), 1.0, 15);
    }
    return f;
}

void rectifierProcess(benchmark::State& state)
{
    const cv::Mat& input = frame(static_cast<int>(state.range(0)));
    benchsupport::RigRectifierSettings settings(static_cast<int>(state.range(1)), static_cast<Matching>(state.range(2)));
    std::shared_ptr<ThreeDCalculation::Camera> camera;
    Rectifier rect(settings.params(), camera, "", "");
    rect.init();
    if (!rect.isCalibrated()) {
        state.SkipWithError("not calibrated");
        return;
    }
    cv::Mat pair, points;
    rect.process(input, pair, &points);
    for (auto _ : state) {
        rect.process(input, pair, &points);
        benchmark::DoNotOptimize(points.data);
    }
    state.counters["validShare"] = 1.0 - cv::countNonZero(rect.getDisparity() < 0) /
                                             static_cast<double>(rect.getDisparity().total());
}

// The same work written directly against OpenCV, with the same matrices and
// matcher settings.
void bareChain(benchmark::State& state)
{
    const cv::Mat& input = frame(static_cast<int>(state.range(0)));
    BareStereoChain chain(input.size(), cv::Size(160, 120), static_cast<int>(state.range(1)), 7,
                          static_cast<Matching>(state.range(2)));
    for (auto _ : state)
        chain.run(input);
}

void timingArguments(benchmark::internal::Benchmark* b)
{
    for (int width : {1920, 640})
        for (int disparities : {16, 32})
            for (int matching : {benchsupport::blockMatching, benchsupport::semiGlobalThreeWay, benchsupport::blockMatchingWls})
                b->Args({width, disparities, matching});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(rectifierProcess)->Apply(timingArguments);
BENCHMARK(bareChain)->Apply(timingArguments);

// ---------------------------------------------------------------- aloe

const char* const aloeFolder = "/usr/share/doc/opencv-doc/examples/data/";

// Share of the pixels with a known true disparity, right of the strip no
// disparity reaches, where the matcher gave none or one more than 1 pixel off.
double badShare(const cv::Mat& disparity16, const cv::Mat& truth, int disparities)
{
    long bad = 0, known = 0;
    for (int y = 0; y < truth.rows; ++y)
        for (int x = disparities; x < truth.cols; ++x) {
            const int expected = truth.at<uchar>(y, x);
            if (expected == 0)
                continue;
            ++known;
            const short found = disparity16.at<short>(y, x);
            if (found < 0 || std::abs(found / 16.0 - expected) > 1.0)
                ++bad;
        }
    return known > 0 ? static_cast<double>(bad) / static_cast<double>(known) : 1.0;
}

// Arguments: matcher (0 ours with block matching, 1 ours semi-global
// three-way, 2 ours block matching with WLS, 3 plain StereoBM, 4 plain
// StereoSGBM) and block size.
void aloeBadPixels(benchmark::State& state)
{
    const std::string folder = aloeFolder;
    const cv::Mat left = cv::imread(folder + "aloeL.jpg", cv::IMREAD_GRAYSCALE);
    const cv::Mat right = cv::imread(folder + "aloeR.jpg", cv::IMREAD_GRAYSCALE);
    const cv::Mat truth = cv::imread(folder + "aloeGT.png", cv::IMREAD_GRAYSCALE);
    if (left.empty() || right.empty() || truth.empty()) {
        state.SkipWithError("the aloe pair of opencv-doc is not installed");
        return;
    }
    const int kind = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    const int disparities = 224;  // the true disparities reach 211 pixels

    std::unique_ptr<benchsupport::RigRectifierSettings> settings;
    std::unique_ptr<Rectifier> rect;
    std::shared_ptr<ThreeDCalculation::Camera> camera;
    cv::Ptr<cv::StereoMatcher> plain;
    if (kind <= 2) {
        settings = std::make_unique<benchsupport::RigRectifierSettings>(disparities, static_cast<Matching>(kind));
        settings->blockSize = block;
        rect = std::make_unique<Rectifier>(settings->params(), camera, "", "");
        rect->init();
    } else if (kind == 3) {
        plain = cv::StereoBM::create(disparities, block);
    } else {
        plain = cv::StereoSGBM::create(0, disparities, block, 8 * block * block, 32 * block * block);
    }
    cv::Mat disparity;
    for (auto _ : state) {
        if (rect)
            rect->matchViews(left, right, disparity);
        else
            plain->compute(left, right, disparity);
    }
    state.counters["badShare"] = badShare(disparity, truth, disparities);
}

BENCHMARK(aloeBadPixels)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {7, 15}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}
