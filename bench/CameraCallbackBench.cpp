#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "camera/ImageProcessingCameraControl.h"
#include "params/ParamHandler.h"
#include "platform/MmalStandIn.h"
#include "platform/Vcos.h"
#include "util/ProcessQueue.h"
#include "web/Server.h"

// Frame road of the camera: what the frame callback costs per frame, and how
// many frames per second reach the analyzer through the camera stack stand-in
// with the default pacing delays (60 ms + 20 ms per queued job) and with none.

class Counter;

namespace {

using Control = ImageProcessingCameraControl;

// An analyzer that counts its frames and spends a fixed time on each.
class BenchAnalyzer : public AnalyzerInterface {
public:
    explicit BenchAnalyzer(std::chrono::milliseconds cost) : cost(cost) {}
    void requestReinit() override {}
    void init() override {}
    int getAnalyzerType() override { return 0; }
    void getStream(cv::Mat&, Streaming) override {}
    int refreshImageToWrite(Streaming, std::string) override { return 0; }
    float getAverageFramePeriod() override { return 0.1f; }
    float analyze(const cv::Mat& frame, int, float) override
    {
        benchmark::DoNotOptimize(frame.data);
        if (cost.count() > 0)
            std::this_thread::sleep_for(cost);
        ++frames;
        return 0.1f;
    }
    std::unique_ptr<Counter>& getNormalCounter() override
    {
        static auto* none = new std::unique_ptr<Counter>();
        return *none;
    }

    const std::chrono::milliseconds cost;
    std::atomic<long> frames{0};
};

// A device root with a folder of side-by-side frames; the camera source and
// the root point at it for the object's lifetime.
class BenchRoot {
public:
    BenchRoot(int frames, int height, bool loop, const char* pacing)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrine-camera-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        std::filesystem::create_directories(folder + "/frames");
        cv::Mat frame(height, 1920, CV_8UC3);
        cv::randu(frame, 0, 255);
        for (int i = 0; i < frames; ++i) {
            frame.row(0).setTo(cv::Scalar(i, i, i));
            char name[32];
            std::snprintf(name, sizeof(name), "/frames/frame-%05d.png", i);
            cv::imwrite(folder + name, frame, {cv::IMWRITE_PNG_COMPRESSION, 1});
        }
        setenv("KESTRINE_ROOT", folder.c_str(), 1);
        setenv("KESTRINE_CAMERA_SOURCE", (folder + "/frames").c_str(), 1);
        setenv("KESTRINE_CAMERA_PACING", pacing, 1);
        setenv("KESTRINE_CAMERA_LOOP", loop ? "1" : "0", 1);
        if (height == 1080)
            writeCalibrationWithoutOffset();
        mmalStandIn::resetFramePlayback();
    }

    ~BenchRoot()
    {
        for (const char* name : {"KESTRINE_ROOT", "KESTRINE_CAMERA_SOURCE", "KESTRINE_CAMERA_PACING", "KESTRINE_CAMERA_LOOP"})
            unsetenv(name);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

private:
    // Without "camera_offset" the capture follows the lens: 1080 lines for lens 0.
    void writeCalibrationWithoutOffset()
    {
        const std::string path = folder + Control::calibrationFile;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        cv::FileStorage storage(path, cv::FileStorage::WRITE);
        storage << "other" << 1;
    }

    std::string folder;
};

// The camera object of the program with a bench analyzer, started as start-up does.
struct Road {
    Road(int baseDelay, int perJobDelay, std::chrono::milliseconds cost, int cameraModel)
    {
        {
            const auto writing = sqlDatabase::ParamTable::lockForWriting();
            auto& environment = handler.getParamTable().getEnvironment();
            environment.getStereoImageAnalyzeBaseDelay() = baseDelay;
            environment.getStereoImageAnalyzeDelayToQueueSizeRate() = perJobDelay;
        }
        control = std::make_unique<Control>(pointer, handler, server, 1, cameraModel,
            [this, cost](ParamHandler&, Verification&, std::shared_ptr<ThreeDCalculation::Camera>&) {
                auto made = std::make_unique<BenchAnalyzer>(cost);
                analyzer = made.get();
                return made;
            });
        started = control->setCameraSetting() && control->createCamera() && control->generateImageProcessingCallBack();
    }

    ParamHandler handler;
    Server server;
    AnalyzerInterface* pointer = nullptr;
    BenchAnalyzer* analyzer = nullptr;
    std::unique_ptr<Control> control;
    bool started = false;
};

cv::Rect windowFor(int height)
{
    return height == 1080 ? cv::Rect(0, 180, 1920, 720) : cv::Rect(0, 0, 1920, 720);
}

// The private copy of a locked camera buffer.
void BM_WrapAndCopy(benchmark::State& state)
{
    const int height = static_cast<int>(state.range(0));
    std::vector<uint8_t> buffer(static_cast<size_t>(1920) * VCOS_ALIGN_UP(height, 16) * 3, 7);
    for (auto _ : state) {
        const cv::Mat wrapped(height, 1920, CV_8UC3, buffer.data(), 1920 * 3);
        cv::Mat copy = wrapped.clone();
        benchmark::DoNotOptimize(copy.data);
    }
    state.SetBytesProcessed(state.iterations() * 1920LL * height * 3);
}
BENCHMARK(BM_WrapAndCopy)->Arg(720)->Arg(1080)->Unit(benchmark::kMicrosecond);

// The crop to the analysis window (a view of the copy).
void BM_Crop(benchmark::State& state)
{
    const cv::Mat copy(1080, 1920, CV_8UC3, cv::Scalar::all(7));
    for (auto _ : state) {
        cv::Mat image = copy(windowFor(1080));
        benchmark::DoNotOptimize(image.data);
    }
}
BENCHMARK(BM_Crop)->Unit(benchmark::kNanosecond);

// Posting one job without pacing delays into a queue with room: batches of
// 20 posts are timed, the worker drains the queue between batches.
void BM_Post(benchmark::State& state)
{
    ProcessQueue queue(20, 0, 0);
    const cv::Mat image(720, 1920, CV_8UC3, cv::Scalar::all(7));
    std::atomic<long> ran{0};
    long refused = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i)
            if (!queue.push([image, &ran] { ran += image.rows > 0 ? 1 : 0; }))
                ++refused;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / 20);
        while (queue.getQueueSize() > 0)
            std::this_thread::yield();
    }
    state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_Post)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The whole frame callback on one buffer: wrap, copy, crop, time, number, post,
// three (empty) view requests and the buffer's release. Pacing delays 0.
void BM_FrameCallback(benchmark::State& state)
{
    const int height = static_cast<int>(state.range(0));
    BenchRoot root(1, height, false, "fast");
    Road road(0, 0, std::chrono::milliseconds(0), height == 1080 ? 0 : 1);
    if (!road.started) {
        state.SkipWithError("camera not started");
        return;
    }
    while (road.analyzer->frames == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The port stops taking buffers; the callback is then fed by hand.
    MMAL_PORT_T* video = CameraControl::camera_video_port;
    mmal_port_disable(video);
    MMAL_POOL_T* pool = mmal_pool_create(1, video->buffer_size);
    for (auto _ : state) {
        MMAL_BUFFER_HEADER_T* buffer = mmal_queue_get(pool->queue);
        buffer->length = video->buffer_size;
        Control::imageProcessing_splitter_buffer_callback(video, buffer);
    }
    road.control.reset();
    mmal_pool_destroy(pool);
}
BENCHMARK(BM_FrameCallback)->Arg(720)->Arg(1080)->Unit(benchmark::kMicrosecond);

// Frames per second that reach the analyzer through the camera stand-in.
// Arguments: base delay, delay per queued job (ms), analysis cost per frame
// (ms), pacing (0 real time at 30 frames/s, 1 as fast as buffers return).
void BM_FramesToAnalyzer(benchmark::State& state)
{
    const int baseDelay = static_cast<int>(state.range(0));
    const int perJobDelay = static_cast<int>(state.range(1));
    const std::chrono::milliseconds cost(state.range(2));
    const bool fast = state.range(3) == 1;
    BenchRoot root(30, 720, true, fast ? "fast" : "realtime");
    for (auto _ : state) {
        Control::fcount = 0;
        Road road(baseDelay, perJobDelay, cost, 1);
        if (!road.started) {
            state.SkipWithError("camera not started");
            return;
        }
        // Past the start, then a measured window.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long framesBefore = road.analyzer->frames;
        const int numbersBefore = Control::fcount;
        const auto cameraBefore = mmalStandIn::cameraCounters();
        const auto begin = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        const long analysed = road.analyzer->frames - framesBefore;
        const int posted = Control::fcount - numbersBefore;
        const auto cameraAfter = mmalStandIn::cameraCounters();
        const int waiting = road.control->getAnalysisQueue().getQueueSize();
        state.SetIterationTime(seconds);
        state.counters["analysed_fps"] = analysed / seconds;
        state.counters["camera_fps"] = static_cast<double>(cameraAfter.framesDelivered - cameraBefore.framesDelivered) / seconds;
        state.counters["camera_drop_fps"] = static_cast<double>(cameraAfter.framesDropped - cameraBefore.framesDropped) / seconds;
        state.counters["numbered_fps"] = posted / seconds;
        state.counters["queued_at_end"] = waiting;
        // Latency of a frame through the queue: the jobs ahead of it times the analysis cost.
        state.counters["queue_wait_ms"] = waiting * static_cast<double>(cost.count());
    }
}
BENCHMARK(BM_FramesToAnalyzer)
    ->ArgNames({"base", "perJob", "costMs", "fast"})
    ->Args({60, 20, 0, 0})
    ->Args({0, 0, 0, 0})
    ->Args({60, 20, 40, 0})
    ->Args({0, 0, 40, 0})
    ->Args({60, 20, 0, 1})
    ->Args({0, 0, 0, 1})
    ->Args({60, 20, 80, 1})
    ->Args({0, 0, 80, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}
