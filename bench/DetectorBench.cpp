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

#include "detection/DepthMapAnalyzer.h"
#include "params/ParamText.h"
#include "platform/SceneScript.h"
#include "platform/StereoRig.h"
#include "platform/StereoSceneRenderer.h"
#include "stereo/Rectifier.h"

namespace {

using stereoSim::SceneScript;
using stereoSim::StereoRig;

const StereoRig& rig()
{
    static const StereoRig instance;
    return instance;
}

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

// The rectifier's settings with the rig's calibration in the calibration group.
struct RectifierSettings {
    RectifierSettings()
    {
        const StereoRig::CalibrationSet set = rig().calibrationSet(10);
        auto reference = [](const cv::Mat& k) {
            cv::Mat m = k * 2.0;
            m.at<double>(2, 2) = 1.0;
            return m;
        };
        using sqlDatabase::ParamTableElement::formatValue;
        const std::pair<const char*, cv::Mat> rows[] = {
            {"leftIntrinsic", reference(set.leftIntrinsic)},   {"rightIntrinsic", reference(set.rightIntrinsic)},
            {"leftDistortion", set.leftDistortion},             {"rightDistortion", set.rightDistortion},
            {"scaledLeftRrect", set.leftRrect},                 {"scaledLeftIntrinsicRect", set.leftIntrinsicRect},
            {"scaledRightRrect", set.rightRrect},               {"scaledRightIntrinsicRect", set.rightIntrinsicRect},
            {"Q", set.Q}};
        for (const auto& [name, matrix] : rows)
            calibration.update(name, formatValue(matrix).c_str());
    }

    RectifierParams params()
    {
        return RectifierParams{calibration, blockMatching, environment, facility, camera, [] { return 10; },
                               [] { return 7; }, [] { return 16; }, {}};
    }

    sqlDatabase::ParamTableElement::CalibrationParam calibration;
    sqlDatabase::ParamTableElement::BlockMatchingParam blockMatching;
    sqlDatabase::ParamTableElement::EnvironmentParam environment;
    sqlDatabase::ParamTableElement::FacilityParam facility;
    sqlDatabase::ParamTableElement::CameraParam camera;
};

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

std::unique_ptr<Rectifier> calibratedRectifier(RectifierSettings& settings,
                                               std::shared_ptr<ThreeDCalculation::Camera>& camera)
{
    auto rect = std::make_unique<Rectifier>(settings.params(), camera, "", "");
    rect->init();
    return rect;
}

// The rectified point image of a rendered 640 x 240 frame.
cv::Mat pointImage(int people)
{
    RectifierSettings settings;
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
    RectifierSettings rectifierSettings;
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
    const StereoRig::CalibrationSet set = rig().calibrationSet(10);
    const cv::Size half(input.cols / 2, input.rows);
    const cv::Size working(160, 120);
    auto scaled = [](const cv::Mat& m, double s) {
        cv::Mat out = m * s;
        out.at<double>(2, 2) = 1.0;
        return out;
    };
    const double rawScale = half.height / 120.0;
    cv::Mat leftX, leftY, rightX, rightY;
    cv::fisheye::initUndistortRectifyMap(scaled(set.leftIntrinsic, rawScale), set.leftDistortion, set.leftRrect,
                                         set.leftIntrinsicRect, working, CV_16SC2, leftX, leftY);
    cv::fisheye::initUndistortRectifyMap(scaled(set.rightIntrinsic, rawScale), set.rightDistortion, set.rightRrect,
                                         set.rightIntrinsicRect, working, CV_16SC2, rightX, rightY);
    const sqlDatabase::ParamTableElement::BlockMatchingParam defaults;
    auto matcher = cv::StereoBM::create(16, 7);
    matcher->setPreFilterCap(defaults.getPreFilterCap());
    matcher->setUniquenessRatio(defaults.getUniquenessRatio());
    matcher->setSpeckleWindowSize(defaults.getSpeckleWindowSize());
    matcher->setSpeckleRange(defaults.getSpeckleRange());
    matcher->setDisp12MaxDiff(defaults.getDisp12MaxDiff());
    matcher->setTextureThreshold(defaults.getTextureThreshold());
    cv::Mat left, right, leftGrey, rightGrey, disparity, floatDisparity, points;
    for (auto _ : state) {
        cv::remap(input(cv::Rect(cv::Point(0, 0), half)), left, leftX, leftY, cv::INTER_LINEAR);
        cv::remap(input(cv::Rect(cv::Point(half.width, 0), half)), right, rightX, rightY, cv::INTER_LINEAR);
        cv::cvtColor(left, leftGrey, cv::COLOR_BGR2GRAY);
        cv::cvtColor(right, rightGrey, cv::COLOR_BGR2GRAY);
        matcher->compute(leftGrey, rightGrey, disparity);
        disparity.convertTo(floatDisparity, CV_32F, 1.0 / 16);
        cv::reprojectImageTo3D(floatDisparity, points, set.Q, true);
        benchmark::DoNotOptimize(points.data);
    }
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
