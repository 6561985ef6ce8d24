/*
 * Times background-subtraction models on generated frames of a textured floor with two moving
 * blobs, at 80 x 60 and 160 x 120. MultiLayer and PixelBasedAdaptiveSegmenter are measured against
 * OpenCV's MOG2, the brightness check, and the full multiLayerFactory front end for two background
 * types. Each benchmark gets its frames from movingSequence and runs them through runSequence,
 * which warms the model up before timing. benchRoot() must run before any model is built so that
 * KESTRINE_ROOT points into a temporary folder.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include "detection/background/BrightnessDetection.h"
#include "detection/background/MultiLayer.h"
#include "detection/background/MultiLayerFactory.h"
#include "detection/background/PixelBasedAdaptiveSegmenter.h"

using bgslibrary::algorithms::IBGS;

namespace {

constexpr int sequenceLength = 120;

// The configuration and model files go to a temporary root (KESTRINE_ROOT),
// never to the device paths; the folder is removed at exit.
struct BenchRoot {
    std::string folder;
    BenchRoot()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrine-bench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place; if no folder can be made, the benchmark aborts
        // rather than fall back to the device paths.
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        folder = pattern;
        // The last argument 1 overwrites any KESTRINE_ROOT already set in the environment.
        setenv("KESTRINE_ROOT", folder.c_str(), 1);
        std::filesystem::create_directories(folder + "/home/pi/projects/Ombrevale");
    }
    ~BenchRoot()
    {
        // Removal errors are ignored, since this runs during exit.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

const std::string& benchRoot()
{
    // The function-local static builds the folder on the first call and removes it when the
    // program exits. That is why benchmarks that never use the path still call benchRoot().
    static const BenchRoot root;
    return root.folder;
}

// A textured floor with two people-sized blobs walking across it and a little sensor noise.
const std::vector<cv::Mat>& movingSequence(int width, int height)
{
    // Frames are cached per size, so each size is drawn once and later calls return the same
    // vector.
    static std::map<std::pair<int, int>, std::vector<cv::Mat>> cache;
    std::vector<cv::Mat>& frames = cache[{width, height}];
    if (!frames.empty())
        return frames;
    cv::Mat floor(height, width, CV_8UC3);
    // The fixed seed draws the same floor and noise on every run, so results can be compared.
    cv::RNG rng(7);
    rng.fill(floor, cv::RNG::UNIFORM, 60, 160);
    cv::GaussianBlur(floor, floor, cv::Size(5, 5), 1.5);
    // At a width of 80 the radius is 6; at 160 it is 13.
    const int radius = std::max(3, width / 12);
    for (int i = 0; i < sequenceLength; ++i) {
        cv::Mat frame = floor.clone();
        // Each blob crosses the image twice in 120 frames. For example, at width 160 and i = 30:
        // 30*160/120 = 40, times 2 is 80, and 80 % 160 = 80.
        const int x1 = (i * width / sequenceLength * 2) % width;
        const int y2 = (i * height / sequenceLength * 2) % height;
        cv::circle(frame, cv::Point(x1, height / 3), radius, cv::Scalar(30, 40, 200), cv::FILLED);
        cv::circle(frame, cv::Point(width * 2 / 3, y2), radius, cv::Scalar(220, 200, 40), cv::FILLED);
        cv::Mat noise(height, width, CV_8UC3);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 6);
        // The 8-bit addition saturates, so the noise cannot wrap bright pixels round to dark ones.
        frame += noise;
        frames.push_back(frame);
    }
    return frames;
}

template <typename Process>
void runSequence(benchmark::State& state, Process&& process)
{
    const auto& frames = movingSequence(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::size_t index = 0;
    // Twenty-five untimed frames let the model learn before timing starts; index carries on, so
    // the timed loop begins at frame 25.
    for (int i = 0; i < 25; ++i)
        process(frames[index++ % frames.size()]);
    for (auto _ : state)
        process(frames[index++ % frames.size()]);
    // One frame per iteration, so items per second reads as frames per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_MultiLayer(benchmark::State& state)
{
    bgslibrary::algorithms::MultiLayer model(benchRoot() + "/MultiLayerBGS.xml", IBGS::Slow);
    cv::Mat foreground;
    cv::Mat background;
    runSequence(state, [&](const cv::Mat& frame) { model.process(frame, foreground, background); });
}

void BM_PixelBasedAdaptiveSegmenter(benchmark::State& state)
{
    benchRoot();
    bgslibrary::algorithms::PixelBasedAdaptiveSegmenter model(IBGS::Slow);
    cv::Mat foreground;
    cv::Mat background;
    runSequence(state, [&](const cv::Mat& frame) { model.process(frame, foreground, background); });
}

// The library reference on the same frames.
void BM_OpenCvMog2(benchmark::State& state)
{
    cv::Ptr<cv::BackgroundSubtractorMOG2> model = cv::createBackgroundSubtractorMOG2();
    cv::Mat foreground;
    runSequence(state, [&](const cv::Mat& frame) { model->apply(frame, foreground); });
}

void BM_BrightnessCheck(benchmark::State& state)
{
    // The callback ignores every report, so only the check itself is timed.
    BrightnessDetection detector([](long, int, int, int, float, float, float, float, int, int) {});
    short level = 0;
    short changed = 0;
    runSequence(state, [&](const cv::Mat& frame) { detector.checkIsLightChanged(1.0f, frame, level, changed); });
}

class BenchSettings : public BackgroundSettingsInterface {
public:
    BenchSettings(int type, cv::Size size) : type(type), size(size) {}
    int isOperating() const override { return 1; }
    int getBackgroundEnable() const override { return 1; }
    int getBackgroundType() const override { return type; }
    int getDetectionMode() const override { return 0; }
    int getQueueCounting() const override { return 0; }
    bool getEnvironmentChangeDetection() const override { return true; }
    std::vector<cv::Point> getScaledFloorSpace() const override
    {
        // The floor space is the four corners of the whole image, so no pixel is excluded.
        return {{0, 0}, {size.width - 1, 0}, {size.width - 1, size.height - 1}, {0, size.height - 1}};
    }
    int getScaledSADWindow() const override { return 5; }

private:
    int type;
    cv::Size size;
};

// The whole front end as the pipeline runs it: half-size crop, model, mask clean-up and enlargement.
void BM_FrontEnd(benchmark::State& state)
{
    benchRoot();
    const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    multiLayerFactory factory(std::make_unique<BenchSettings>(static_cast<int>(state.range(2)), size),
                              multiLayerFactory::defaultConfigPath, multiLayerFactory::defaultModelPath, 0.5f);
    // init() must come before the first process() call.
    factory.init();
    short level = 0;
    short changed = 0;
    runSequence(state, [&](const cv::Mat& frame) { factory.process(0.1f, frame, level, changed); });
}

}

// Arguments are width and height; BM_FrontEnd adds the background type as a third argument.
BENCHMARK(BM_MultiLayer)->Args({80, 60})->Args({160, 120})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixelBasedAdaptiveSegmenter)->Args({80, 60})->Args({160, 120})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvMog2)->Args({80, 60})->Args({160, 120})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrightnessCheck)->Args({80, 60})->Args({160, 120})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrontEnd)->Args({160, 120, 0})->Args({160, 120, 1})->Unit(benchmark::kMillisecond);
