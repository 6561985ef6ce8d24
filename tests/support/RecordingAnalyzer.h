#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "counting/AnalyzerInterface.h"

namespace testsupport {

// An analyzer that records what it is asked: every analyze() with its frame
// number, period, image (when kept) and arrival time, the view requests, and
// init() calls. Its views are set by the test. hold() makes analyze() wait
// until release(), so jobs pile up in the analysis queue.
class RecordingAnalyzer : public AnalyzerInterface {
public:
    struct Job {
        int frameNumber = -1;
        float period = 0;
        cv::Mat image;
        cv::Size size;
        cv::Vec3b firstPixel;
        cv::Vec3b lastPixel;
        std::chrono::steady_clock::time_point arrived;
    };

    explicit RecordingAnalyzer(bool keepImages = false) : keepImages(keepImages) {}
    ~RecordingAnalyzer() override;

    void requestReinit() override {}
    void init() override { ++initCalls; }
    int getAnalyzerType() override { return 0; }
    void getStream(cv::Mat& out, Streaming which) override;
    int refreshImageToWrite(Streaming, std::string) override { return 0; }
    float getAverageFramePeriod() override { return 0.1f; }
    float analyze(const cv::Mat& frame, int frameNumber, float period) override;
    std::unique_ptr<Counter>& getNormalCounter() override;

    void setView(Streaming which, const cv::Mat& image);
    void hold();
    void release();

    std::vector<Job> jobs();
    std::size_t jobCount();
    // Waits until `count` jobs have run; false on time-out.
    bool waitJobs(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until an analyze() call is being held.
    bool waitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    int streamRequests(Streaming which);

    std::atomic<int> initCalls{0};
    // Set while analyze() runs; the destructor reports a call still running.
    std::atomic<bool> analysing{false};

private:
    const bool keepImages;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Job> recorded;
    std::map<int, cv::Mat> views;
    std::map<int, int> requests;
    bool holding = false;
    bool held = false;
};

}
