// The deep analyser on rendered 1920 x 720 stereo frames of the default rig,
// in a temporary device root installed as on a device (counting line across
// the middle, the rig's calibration):
//  - mapRegeneration/scale: one real-world point map over the whole floor at
//    AnalysisRWPointScale 4 and 6, next to the bare OpenCV calls it wraps
//    (two remaps, grey conversion, block matching of the whole output image,
//    reprojection) at the same size: counter "ratio";
//  - framesDuringRegeneration/scale: the frame analyzer's frame rate while a
//    map worker makes maps back to back (scale 0: none), with the number of
//    maps finished meanwhile and the longest frame;
//  - trackZoneEstimate: one track-zone estimate from a real-world map;
//  - deepOrdinaryFrame: the deep analyser's step on a frame that asks for
//    nothing (statistics, requests checked, hourly step outside operating hours).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/BareStereoChain.h"
#include "bench/BenchDevice.h"
#include "counting/DiagnosisCounter.h"
#include "counting/RealWorldPointWorker.h"
#include "counting/StereoImageAnalyzer.h"
#include "counting/StereoImageDeepAnalyzer.h"

namespace {

constexpr float period = 1.0F / 15.0F;
using benchsupport::rig;

const std::vector<cv::Mat>& frames()
{
    return benchsupport::crossingFrames(30);
}

// An installed device root with the program's parameter handler and frame
// analyzer (its init copies the rig's calibration into the parameters).
class Device {
public:
    explicit Device(int scale)
        : installed({{"InLine", "20,60|140,60"},
                     {"OutLine", "140,60|20,60"},
                     {"AnalysisRWPointScale", std::to_string(scale)}}),
          handler(installed.handler),
          analyzer(std::make_unique<StereoImageAnalyzer>(handler, *installed.verification, geometry))
    {
        analyzer->init();
        // The first init copied the calibration; the second reads it.
        analyzer->init();
    }
    ~Device() { analyzer.reset(); }
    StereoImageDeepAnalyzer& deep() { return *analyzer->getDeepAnalyzer(); }

    benchsupport::BenchDevice installed;
    ParamHandler& handler;
    std::shared_ptr<ThreeDCalculation::Camera> geometry;
    std::unique_ptr<StereoImageAnalyzer> analyzer;
};

// The bare OpenCV calls of one map at an output scale: maps built once.
double bareMapSeconds(const cv::Mat& frame, int scale)
{
    const auto file = rig().calibrationSet(10);
    const cv::Size out(160 * scale, 120 * scale);
    const int in = frame.rows / 120;
    cv::Mat leftK = file.leftIntrinsic * in;
    leftK.at<double>(2, 2) = 1.0;
    cv::Mat rightK = file.rightIntrinsic * in;
    rightK.at<double>(2, 2) = 1.0;
    cv::Mat leftP = file.leftIntrinsicRect * scale;
    leftP.at<double>(2, 2) = 1.0;
    cv::Mat rightP = file.rightIntrinsicRect * scale;
    rightP.at<double>(2, 2) = 1.0;
    cv::Mat lx, ly, rx, ry;
    cv::fisheye::initUndistortRectifyMap(leftK, file.leftDistortion, file.leftRrect, leftP, out, CV_16SC2, lx, ly);
    cv::fisheye::initUndistortRectifyMap(rightK, file.rightDistortion, file.rightRrect, rightP, out, CV_16SC2, rx,
                                         ry);
    cv::Mat Q = file.Q.clone();
    for (int r = 0; r < 3; ++r)
        Q.at<double>(r, 3) *= scale;
    const sqlDatabase::ParamTableElement::BlockMatchingParam defaults;
    auto matcher = cv::StereoBM::create(defaults.getDisparity() * scale, 21);
    const int block = defaults.getSGBMSADWindow() * scale;
    matcher->setBlockSize(block % 2 == 0 ? block - 1 : block);
    const int half = frame.cols / 2;
    const auto start = std::chrono::steady_clock::now();
    cv::Mat left, right, leftGrey, rightGrey, disparity, points;
    cv::remap(frame(cv::Rect(0, 0, half, frame.rows)), left, lx, ly, cv::INTER_LINEAR);
    cv::remap(frame(cv::Rect(half, 0, half, frame.rows)), right, rx, ry, cv::INTER_LINEAR);
    cv::cvtColor(left, leftGrey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(right, rightGrey, cv::COLOR_BGR2GRAY);
    matcher->compute(leftGrey, rightGrey, disparity);
    disparity.convertTo(disparity, CV_32F, 0.0625);
    cv::reprojectImageTo3D(disparity, points, Q, true);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void mapRegeneration(benchmark::State& state)
{
    const int scale = static_cast<int>(state.range(0));
    Device device(scale);
    const auto& list = frames();
    double seconds = 0.0;
    std::size_t index = 0;
    std::int64_t maps = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const cv::Mat map = device.deep().generateRealWorldPoint(list[index], cv::Rect());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(map.data);
        index = (index + 1) % list.size();
        ++maps;
    }
    const double bare = bareMapSeconds(list.front(), scale);
    state.counters["ms map"] = seconds / static_cast<double>(maps) * 1000.0;
    state.counters["ms bare"] = bare * 1000.0;
    state.counters["ratio"] = seconds / static_cast<double>(maps) / bare;
    state.SetLabel(std::to_string(160 * scale) + "x" + std::to_string(120 * scale));
}

// A map worker configured like the deep analyser's, from the rig's
// calibration and the catalogue's matcher settings.
RealWorldPointWorker::Settings workerSettings()
{
    const auto file = rig().calibrationSet(10);
    const sqlDatabase::ParamTableElement::BlockMatchingParam bm;
    RealWorldPointWorker::Settings settings;
    settings.calibration = {file.Q,         file.leftIntrinsic,  file.leftDistortion,  file.leftRrect,
                            file.leftIntrinsicRect, file.rightIntrinsic, file.rightDistortion, file.rightRrect,
                            file.rightIntrinsicRect};
    settings.matcher = {bm.getSGBMMode(),       bm.getSGBMSADWindow(),  bm.getDisp12MaxDiff(),
                        bm.getMinDisparity(),   bm.getDisparity(),      bm.getSpeckleRange(),
                        bm.getSpeckleWindowSize(), bm.getUniquenessRatio(), bm.getPreFilterCap(),
                        bm.getTextureThreshold()};
    return settings;
}

// The frame analyzer's frames while a map worker makes maps back to back
// (the map itself is not used, so the figure is the cost of sharing the
// machine with the worker, not of the re-initialisation a new map asks for).
void framesDuringRegeneration(benchmark::State& state)
{
    const int scale = static_cast<int>(state.range(0));
    Device device(4);
    const auto& list = frames();
    int number = 0;
    for (const cv::Mat& frame : list)
        device.analyzer->analyze(frame, ++number, period);
    RealWorldPointWorker worker;
    worker.configure(workerSettings());
    std::size_t index = 0;
    std::int64_t maps = 0;
    double longest = 0.0;
    double total = 0.0;
    std::int64_t count = 0;
    cv::Mat taken;
    RealWorldPointWorker::Purpose purpose;
    for (auto _ : state) {
        if (scale != 0 && !worker.isBusy()) {
            if (worker.take(taken, purpose))
                ++maps;
            worker.request(list[index], cv::Rect(), scale, RealWorldPointWorker::Purpose::regeneration);
        }
        const auto start = std::chrono::steady_clock::now();
        device.analyzer->analyze(list[index], ++number, period);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        longest = std::max(longest, seconds);
        total += seconds;
        ++count;
        index = (index + 1) % list.size();
    }
    state.counters["fps"] = static_cast<double>(count) / total;
    state.counters["ms longest frame"] = longest * 1000.0;
    state.counters["maps meanwhile"] = static_cast<double>(maps);
    state.counters["ms per map (worker)"] = worker.getLastJobSeconds() * 1000.0;
}

void trackZoneEstimate(benchmark::State& state)
{
    Device device(4);
    cv::Mat map = device.deep().generateRealWorldPoint(frames().front(), cv::Rect());
    device.deep().postProcessRealWorldPoint(map, false);
    DiagnosisCounter diagnosis(device.handler.getParamTable(), "/home/pi/projects/Ombrevale/", [] {});
    for (auto _ : state) {
        const auto reading = sqlDatabase::ParamTable::lockForReading();
        benchmark::DoNotOptimize(diagnosis.autoGenerateTrackingZone(map));
    }
}

void deepOrdinaryFrame(benchmark::State& state)
{
    Device device(4);
    const auto& list = frames();
    std::size_t index = 0;
    TrackingInterface::PeopleList nobody;
    for (auto _ : state) {
        const auto reading = sqlDatabase::ParamTable::lockForReading();
        device.deep().process(list[index], &nobody);
        index = (index + 1) % list.size();
    }
}

BENCHMARK(mapRegeneration)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(framesDuringRegeneration)->Arg(0)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(trackZoneEstimate)->Unit(benchmark::kMillisecond);
BENCHMARK(deepOrdinaryFrame)->Unit(benchmark::kMicrosecond);

}
