#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "web/WebApiControlInterface.h"

class ParamHandler;

// The program's answer to the capture, refresh, live-view and calibration
// endpoints. The refresh runs on the caller's (web-API) thread under the
// parameter table's write lock, the lock the analysis holds for reading while
// it uses the values, so no analysis step sees a half-read configuration; the
// analyzer then re-initialises itself on its own thread before its next frame.
// Owns the worker of runLater, stopped and joined by the destructor.
class WebApiControl : public WebApiControlInterface {
public:
    using MarkerDetectorSource = std::function<MarkerDetectorInterface*()>;

    // analyzer: start-up's analyzer pointer (read on every call; may be null).
    // rearmSchedules: the recording controller's schedule refresh (may be empty).
    WebApiControl(ParamHandler& params, AnalyzerInterface*& analyzer, std::function<void()> rearmSchedules);
    ~WebApiControl() override;
    // Drops a task still waiting for runLater and joins its worker (a task
    // already running finishes first); runLater does nothing afterwards.
    void stop();
    WebApiControl(const WebApiControl&) = delete;
    WebApiControl& operator=(const WebApiControl&) = delete;

    AnalyzerInterface* getAnalyzer() override { return analyzer; }
    bool refresh(bool full) override;
    void setLiveViewOff(bool off) override;
    void setHeatCaptureState(int state) override;
    sqlDatabase::ParamTable& getParamTable() override;
    // The source set below, else the detector of a running StereoImageAnalyzer.
    MarkerDetectorInterface* getMarkerDetector() override;
    void runLater(std::chrono::milliseconds delay, std::function<void()> task) override;

    void setMarkerDetectorSource(MarkerDetectorSource source) { markerDetectorSource = std::move(source); }

private:
    void runDeferred();

    ParamHandler& params;
    AnalyzerInterface*& analyzer;
    std::function<void()> rearmSchedules;
    MarkerDetectorSource markerDetectorSource;

    std::mutex deferredLock;
    std::condition_variable deferredChanged;
    std::function<void()> deferredTask;
    std::chrono::steady_clock::time_point deferredDue;
    bool stopping = false;
    std::thread deferredWorker;
};
