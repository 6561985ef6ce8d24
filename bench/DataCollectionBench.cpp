// Marker search on its window next to the bare OpenCV detection, and the
// path-map render with many long paths.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <opencv2/aruco.hpp>
#include <opencv2/imgproc.hpp>

#include "camera/DataCollectionStore.h"
#include "camera/PathMapImageGenerator.h"
#include "params/ParamHandler.h"
#include "util/HostKind.h"

namespace {

// A parameter handler with every default on a temporary device root.
struct Device {
    // KESTRINE_ROOT is set and the folders are created before the handler is made, so its
    // construction and init already see the temporary root.
    Device()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrine-bench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer it is given and returns that same buffer, so
        // root receives the created folder's path.
        root = mkdtemp(pattern.data());
        setenv("KESTRINE_ROOT", root.c_str(), 1);
        for (const char* folder : {"/home/pi/Kestrine/pathLog", "/home/pi/projects/Ombrevale", "/mnt/mmcblk0p4"})
            std::filesystem::create_directories(root + folder);
        hostKind::setDevelopmentHost(false);
        handler = std::make_unique<ParamHandler>();
        handler->init("", "", "", "", "", "", "", "", "", "", "", "", "", "");
    }
    ~Device()
    {
        // The handler is destroyed first, while the files under the root still exist.
        handler.reset();
        std::filesystem::remove_all(root);
    }
    std::string root;
    std::unique_ptr<ParamHandler> handler;
};

// The frame is 720 x 1920 and grey. Marker 45 is drawn at 100 pixels, and a 25-pixel white border
// brings it to 150 x 150. Placed at (405, 285), it spans x 405–555 and y 285–435, wholly inside
// the 480 x 360 window at (240, 180) that is searched.
cv::Mat frameWithMarker()
{
    cv::Mat frame(720, 1920, CV_8UC3, cv::Scalar(120, 120, 120));
    cv::Mat marker;
    cv::aruco::drawMarker(cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_50), 45, 100, marker, 1);
    cv::copyMakeBorder(marker, marker, 25, 25, 25, 25, cv::BORDER_CONSTANT, 255);
    // The marker is converted to three channels so that copyTo matches the frame's type.
    cv::cvtColor(marker, marker, cv::COLOR_GRAY2RGB);
    marker.copyTo(frame(cv::Rect(405, 285, marker.cols, marker.rows)));
    return frame;
}

void BM_MarkerSearchBareOpenCV(benchmark::State& state)
{
    const cv::Mat frame = frameWithMarker();
    auto parameters = cv::aruco::DetectorParameters::create();
    // Adaptive threshold windows from 3 to 83 in steps of 2 give 41 window sizes.
    parameters->adaptiveThreshWinSizeMin = 3;
    parameters->adaptiveThreshWinSizeMax = 83;
    parameters->adaptiveThreshWinSizeStep = 2;
    // Candidates whose perimeter is under 0.1 of the window's larger side are dropped: 48 pixels
    // for the 480-wide window, well below the marker's 400.
    parameters->minMarkerPerimeterRate = 0.1;
    parameters->cornerRefinementMethod = cv::aruco::CORNER_REFINE_SUBPIX;
    const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_50);
    for (auto _ : state) {
        cv::Mat grey;
        // The crop is a view, but the grey conversion happens inside the timed loop, so its cost
        // is counted.
        cv::cvtColor(frame(cv::Rect(240, 180, 480, 360)), grey, cv::COLOR_RGB2GRAY);
        std::vector<std::vector<cv::Point2f>> corners, rejected;
        std::vector<int> ids;
        cv::aruco::detectMarkers(grey, dictionary, corners, ids, parameters, rejected);
        benchmark::DoNotOptimize(ids.data());
    }
}
BENCHMARK(BM_MarkerSearchBareOpenCV)->Unit(benchmark::kMillisecond);

// state.range(0) sets the number of points per path. All 100 paths are fed row by row through the
// static callback, which has sqlite3's callback signature.
void BM_PathMapRender(benchmark::State& state)
{
    Device device;
    DataCollectionStore store(*device.handler);
    const cv::Mat view(240, 640, CV_8UC3, cv::Scalar(90, 90, 90));
    store.pushImageSet(view, view, view, view);
    PathMapImageGenerator generator("PathMapImageGenerator", &store, *device.handler);
    // 100 paths of 1000 points read through the generator's own row callback.
    std::vector<std::string> texts(11);
    for (int id = 1; id <= 100; ++id) {
        for (int p = 0; p < static_cast<int>(state.range(0)); ++p) {
            // For id 3 and point 500, x is 180 (500 mod 320), y is 6 and rowid is 300500, so each
            // row id stays distinct while points stay under 100000.
            texts = {std::to_string(id), std::to_string(p), "1.7", std::to_string(p % 320), std::to_string(id * 2),
                     "1", "0", "0", "0", "0", std::to_string(id * 100000 + p)};
            char* values[11];
            // values points into the buffers of texts, which are not reassigned until the next
            // pass.
            for (int i = 0; i < 11; ++i)
                values[i] = texts[static_cast<std::size_t>(i)].data();
            const char* names[11] = {"id", "frame", "height", "x", "y", "totalFrameCount", "x3d", "y3d", "z3d",
                                     "timeframe", "rowid"};
            std::pair<PathMapImageGenerator*, long long> context{&generator, 0};
            PathMapImageGenerator::writePathCallback(&context, 11, values, const_cast<char**>(names));
        }
    }
    // The paths are merged once, outside the timed loop, so the timing covers only the two
    // renders.
    generator.mergePathRows();
    for (auto _ : state) {
        benchmark::DoNotOptimize(generator.renderPathMap().data);
        benchmark::DoNotOptimize(generator.renderStartEndMap().data);
    }
}
BENCHMARK(BM_PathMapRender)->Arg(1000)->Unit(benchmark::kMillisecond);

}
