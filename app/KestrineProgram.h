#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/CameraResetTimer.h"
#include "app/ProgramPartInterface.h"
#include "app/SignalThread.h"
#include "web/FastCGIServer.h"
#include "web/Server.h"

class AnalyzerInterface;
class GPIO_QZR_API;
class HealthChecker;
class HttpHandler2;
class ImageProcessingCameraControl;
class ParamHandler;
class RecordVideoController;
class StereoImageAnalyzer;
class WebApiControl;
class WebApiStore;

// The running program: builds the top-level objects in their fixed order,
// starts the live-view and web-API threads, arms the periodic camera reset
// and then waits until it is stopped; then tears everything down.
//
// Stop: SIGINT and SIGTERM (taken by the signal thread) ask for a stop;
// start-up stops at its next step, a running program at once. SIGPIPE is
// ignored: a reader that goes away is a failed write of whoever wrote to it.
//
// Teardown, in this one order (producers before consumers, every thread
// joined before the objects it uses go):
//  1. the signal thread and the camera reset timer;
//  2. the web API: its thread joined, then the responder's document workers
//     (the documents in hand finished, the queued ones dropped) and the
//     handler's store cleared, then the control's deferred task worker
//     (a pink-patch follow-up reaches the analyzer);
//  3. the edition's parts and the recording controller (their timer threads);
//  4. the start-up watchdog;
//  5. the camera control: frame callbacks, the analysis queue, then the
//     analyzer with its watchdog;
//  6. the staff-button sources (the broker consumer's thread joined);
//  7. the live-view server (its thread joined);
//  8. the web API's control and store;
//  9. the parameter handler (the bus poster's worker first, then the path
//     log's threads, then the tables and the logger), finally the IO board.
// A teardown that does not end within shutdownGrace of a stop signal ends
// the process with the stop status.
class KestrineProgram {
public:
    struct Options {
        bool stereo = false;
        bool observePerformance = false;
    };

    // What the program needs of the camera and the analyzer, for the parts of an edition.
    struct PartContext {
        ParamHandler& database;
        AnalyzerInterface& analyzer;
        ImageProcessingCameraControl& camera;
        const Options& options;
    };

    // The seams where the editions of the program differ, chosen by each
    // edition's main. Defaults: the current release.
    struct Edition {
        // The version lines of "--version" and of the start-up report.
        std::vector<std::string> versionLines;
        // Completes the stereo analyzer after its construction (the
        // counter's detector and region counters); may be empty.
        std::function<void(StereoImageAnalyzer&)> prepareAnalyzer;
        // Builds the recording controller; empty: the plain scheduled one.
        std::function<std::unique_ptr<RecordVideoController>(ParamHandler&, ImageProcessingCameraControl*&, bool stereo)>
            recordingController;
        // The staff-button sources beside the IO board's pin (the current
        // release's broker consumer); built once the parameter store is
        // loaded, destroyed after the camera control. May be empty.
        std::function<std::unique_ptr<ProgramPartInterface>(ParamHandler&, GPIO_QZR_API*)> staffButtonSources;
        // The edition's further parts, built in this order once the
        // recording controller exists.
        std::vector<std::function<std::unique_ptr<ProgramPartInterface>(PartContext&)>> parts;
    };
    // The current release's version lines.
    static std::vector<std::string> currentVersionLines();

    // Ports of the two servers; the environment variables
    // KESTRINE_LIVE_VIEW_PORT and KESTRINE_WEB_API_PORT replace them (a
    // development run or a test beside another instance).
    static constexpr const char* liveViewPort = "3490";
    static constexpr unsigned webApiPort = 3491;
    static constexpr std::chrono::seconds shutdownGrace{30};

    static constexpr int stopStatus = 130;

    KestrineProgram(int argc, char** argv, Options options);
    KestrineProgram(int argc, char** argv, Options options, Edition edition);
    ~KestrineProgram();
    KestrineProgram(const KestrineProgram&) = delete;
    KestrineProgram& operator=(const KestrineProgram&) = delete;

    // Start-up, the running program and the teardown. Returns the exit
    // status: 0 after a normal end or without a camera, 1 when the camera
    // reset cannot be armed or the live view cannot serve, 130 after a stop
    // signal.
    int run();

private:
    void reportPlatform(std::string& machine);
    bool startCamera(const std::string& machine);
    void startLiveView();
    void startWebApi();
    bool armCameraReset();
    void onStopSignal(int signal);
    void onResetSignal();
    // A stop signal or a fatal failure of a server thread.
    bool stopRequested();
    // 130 after a stop signal, else the status of the fatal failure (0 without one).
    int endStatus();
    // A server thread's failure that ends the program: the main thread tears
    // down in order and returns the status.
    void noteFatal(int status);
    // Until a stop is asked for or both server threads have ended.
    void waitForStop();
    void tearDown();
    void noteServerEnded();

    const int argc;
    char** const argv;
    const Options options;
    const Edition edition;

    std::unique_ptr<GPIO_QZR_API> ioBoard;
    std::unique_ptr<HttpHandler2> httpHandler;
    std::unique_ptr<ParamHandler> database;
    // The staff-button sources of the edition; their consumer thread runs
    // from the first tracker until the teardown.
    std::unique_ptr<ProgramPartInterface> staffButtonSources;
    std::unique_ptr<SignalThread> signalThread;
    std::unique_ptr<HealthChecker> startupWatchdog;
    AnalyzerInterface* stereoImageAnalyzer = nullptr;
    std::unique_ptr<ImageProcessingCameraControl> cameraControl;
    // The camera control as the recording controller holds it.
    ImageProcessingCameraControl* camera = nullptr;
    std::unique_ptr<RecordVideoController> rvController;
    std::unique_ptr<WebApiStore> webApiStore;
    std::unique_ptr<WebApiControl> webApiControl;
    std::unique_ptr<PartContext> partContext;
    std::vector<std::unique_ptr<ProgramPartInterface>> parts;
    std::mutex partsLock;
    CameraResetTimer resetTimer;
    // The camera the reset signal resets: set once the reset timer is armed.
    std::atomic<ImageProcessingCameraControl*> resetTarget{nullptr};

    Server server;
    std::thread liveViewThread;
    FastCGIServer ser;
    std::atomic<bool> webApiStop{false};
    std::thread webApiThread;

    std::mutex stateLock;
    std::condition_variable stateChanged;
    int stopSignal = 0;       // guarded by stateLock
    int serversEnded = 0;     // guarded by stateLock
    int fatalStatus = 0;      // guarded by stateLock
    bool tornDown = false;    // guarded by stateLock
    std::thread shutdownGuard;
};
