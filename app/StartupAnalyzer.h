#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "counting/AnalyzerInterface.h"
#include "storage/Verification.h"
#include "util/HealthChecker.h"

class ParamHandler;

// The frame analyzer the program runs until the counting pipeline is wired
// into start-up. It initialises like the counting analyzer (a full refresh of
// the parameter store, "no error" in the camera error file, the verification
// log's counting lines) and keeps its watchdog "StereoImageAnalyzer" fed by
// every frame, so a stalled frame road still ends the process; it counts
// nothing. Its live, second live and raw views are the last analysed frame.
//
// Threads: init() runs on the thread that builds the camera control, then
// analyze() on the analysis worker; getStream() on the camera callback.
class StartupAnalyzer : public AnalyzerInterface {
public:
    // The verification log is the camera control's.
    StartupAnalyzer(ParamHandler& handler, Verification& verification);
    ~StartupAnalyzer() override;

    void requestReinit() override { reinitRequested = true; }
    void init() override;
    int getAnalyzerType() override { return 0; }
    void getStream(cv::Mat& out, Streaming which) override;
    int refreshImageToWrite(Streaming which, std::string path) override;
    float getAverageFramePeriod() override;
    float analyze(const cv::Mat& frame, int frameNumber, float period) override;
    std::unique_ptr<Counter>& getNormalCounter() override;

    int getAnalysedFrames() const { return analysedFrames.load(); }
    Verification& getVerification() { return verification; }

private:
    ParamHandler& handler;
    Verification& verification;
    HealthChecker watchdog;
    std::atomic<bool> reinitRequested{false};
    std::atomic<int> analysedFrames{0};
    std::mutex viewLock;
    cv::Mat lastFrame;
    float averagePeriod = 0;
};
