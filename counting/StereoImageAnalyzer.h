#pragma once

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "counting/AnalyzerInterface.h"
#include "counting/Counter.h"
#include "counting/CountingServices.h"
#include "counting/DataCollectionInterface.h"
#include "counting/LiveViewOverlayInterface.h"
#include "counting/MarkerDetectorInterface.h"
#include "counting/NormalCounter.h"
#include "counting/StereoImageDeepAnalyzer.h"
#include "tracking/VerboseMode.h"

class HealthChecker;
class ParamHandler;
class Verification;

// The mean of the values, summed in order in single precision.
template <typename T>
T calculateMean(const std::vector<T>& values)
{
    T sum = 0;
    for (const T& value : values)
        sum += value;
    return sum / static_cast<T>(values.size());
}

// The frame analyzer: the single entry of the counting pipeline. It owns the
// counter of the configured detection mode and, for every frame, runs in a
// fixed order: frame-rate bookkeeping (with the half-minute frame-rate log
// and the daily sample frames), the counter, the counting-table write of the
// frame's in and out counts, the view images when someone needs them, the
// recording frame and the requested image files. It answers the camera
// pipeline's requests for view images and the web API's requests for image
// files and re-initialisation.
//
// Counter choice: with MultipleLineCounting set the stereo counter whatever
// DetectionMode says; else DetectionMode 0 the stereo counter, 1 the beam
// counter, 2 the two-dimensional counter, 3 the heat-map counter; any other
// value keeps the current counter. The counter is replaced only when its kind
// changes and is re-initialised by every init. A kind whose counter this
// build cannot make, like a value outside the four, keeps
// the working counter (the stereo counter when there is none yet). Such a
// choice, and whatever the counter reports as counting less than asked (no
// usable calibration, no counting line or zone, a tracker choice or tracker
// setting that tracks nothing; at init, or after the frame that found it: a
// smallest blob the people in view do not reach), is logged once per state
// and written to the camera error file, which says "no error" otherwise. After
// the counter come data collection (the switch table, the frame's images and
// values, the enabled snapshot checkers) and, while marker-detection mode is
// on, the calibration-board search on the analysed frame.
//
// Threads and locks: analyze and every init after the first run on the
// analysis worker; the first init runs on the main thread before frames
// flow. The analysis lock covers init and analyze; during a frame the
// parameter table's read lock is held from the counter step to the end of
// the frame, and during init around the counter's choice and set-up, never
// around the configuration refresh. The view lock guards the view images
// between the analysis worker and getStream (camera callback thread); it may
// be held while the counter takes its own lock (lock order: analysis lock,
// parameter read lock, view lock, counter lock). A step that throws is
// reported and the rest of that frame (or initialisation step) is skipped;
// the analysis worker goes on with the next frame. requestReinit,
// refreshImageToWrite and getAverageFramePeriod may be called from any
// thread.
class StereoImageAnalyzer : public AnalyzerInterface {
public:
    // Counter kinds.
    static constexpr int noCounter = -1;
    static constexpr int normalCounterKind = 0;
    static constexpr int beamCounterKind = 1;
    static constexpr int twoDCounterKind = 2;
    static constexpr int heatMapCounterKind = 3;

    // The default files of the image requests (device paths) and the folder
    // every requested image must lie in.
    static constexpr const char* rawImageFile = "/home/pi/raw.jpg";
    static constexpr const char* liveViewImageFile = "/home/pi/liveview.jpg";
    static constexpr const char* depthViewImageFile = "/home/pi/depthview.jpg";
    static constexpr const char* imageRequestFolder = "/home/pi/";
    static constexpr const char* fpsLogFolder = "/mnt/mmcblk0p4/fpsLog";
    static constexpr const char* consecutiveFramesFolder = "/mnt/mmcblk0p4/consecutiveFrames/";

    StereoImageAnalyzer(CountingServices services, Verification& verification,
                        std::shared_ptr<ThreeDCalculation::Camera>& camera, tckCmn::VerboseMode verboseMode,
                        NormalCounter::DataFiles files);
    StereoImageAnalyzer(CountingServices services, Verification& verification,
                        std::shared_ptr<ThreeDCalculation::Camera>& camera, tckCmn::VerboseMode verboseMode = 0);
    // The program's form: every service from the parameter handler.
    StereoImageAnalyzer(ParamHandler& handler, Verification& verification,
                        std::shared_ptr<ThreeDCalculation::Camera>& camera, tckCmn::VerboseMode verboseMode = 0);
    ~StereoImageAnalyzer() override;

    void requestReinit() override;
    void init() override;
    int getAnalyzerType() override { return 0; }
    void getStream(cv::Mat& out, Streaming which) override;
    // Accepts the live view, the depth view and the raw frame, with "-" for
    // the image's default file or an image file (.jpg, .jpeg, .png, .bmp)
    // inside the request folder; refuses anything else with a message.
    int refreshImageToWrite(Streaming which, std::string path) override;
    // A heat capture's live view (heat-capture state 1, not yet applied) waits
    // for the next frame; once the grey view was written the state returns to 0.
    unsigned long long requestImageFile(Streaming which, std::string path) override;
    // Gives up early, false, once no frame has reached the image step for
    // longer than imageStepGap(): a request nothing will handle soon does not
    // hold its caller.
    bool waitImageFile(Streaming which, unsigned long long ticket, std::chrono::milliseconds timeout) override;
    // Three average frame periods, at least minimumImageStepGap.
    std::chrono::milliseconds imageStepGap() const;
    static constexpr std::chrono::milliseconds minimumImageStepGap{1000};
    float getAverageFramePeriod() override;
    float analyze(const cv::Mat& frame, int frameNumber, float period) override;
    std::unique_ptr<Counter>& getNormalCounter() override { return counter; }

    // Data collection and the calibration-board search are built by the
    // layers above and handed in before the first frame; without them those
    // steps are skipped.
    void setDataCollection(std::shared_ptr<DataCollectionInterface> collection);
    void setMarkerDetector(std::unique_ptr<MarkerDetectorInterface> detector);
    // The edition's parts of the stereo counter (detector, region line
    // counters); handed in before the first init.
    void setCounterParts(NormalCounter::Parts parts) { counterParts = std::move(parts); }
    MarkerDetectorInterface* getMarkerDetector() { return markerDetector.get(); }
    // The overlay drawn on the live views; without one the live views are
    // the counter's views as they are.
    void setOverlay(std::unique_ptr<LiveViewOverlayInterface> renderer);
    bool isMarkerDetectionActive() const { return markerDetectionActive; }

    // The deep analyser (real-world map, set-up estimations, statistics,
    // hourly analyses), shared with the stereo counter.
    StereoImageDeepAnalyzer* getDeepAnalyzer() { return deepAnalyzer.get(); }

    int getCounterKind() const { return counterKind; }
    bool isReinitRequested() const { return reinitRequested; }
    double getFramePeriod() const { return framePeriod; }
    double getFrameRate() const { return frameRate; }
    std::vector<float> getFramePeriodWindow() const;
    // The frame's counts of the last analysed frame.
    int getInCount() const { return inCount; }
    int getOutCount() const { return outCount; }
    bool isRecordingView() const { return recordingView; }
    // The pending requested file of a view ("" when none).
    std::string getRequestedFile(Streaming which) const;

    // Whether a request path is an image file the analyzer may write.
    static bool isAcceptedImagePath(const std::string& path);

protected:
    // The counter of a kind; null for a kind that is not available.
    virtual std::unique_ptr<Counter> makeCounter(int kind);

private:
    // Chooses and initialises the counter; adds a line for each setting that
    // leaves it counting less than asked: the choice's own to `problems`,
    // the counter's to `counterProblems`.
    void chooseCounter(std::vector<std::string>& problems, std::vector<std::string>& counterProblems);
    // Logs the problems not reported at the last initialisation and writes
    // them (or "no error") to the camera error file.
    void reportSetupProblems(const std::vector<std::string>& problems);
    // The frame period and rate are those of the camera's period (the time
    // between the capture of this frame and of the previous analysed one),
    // not of the analysis worker's clock: a frame analysed late is not a
    // slower camera.
    void calculateFrameRateAndPeriod(const std::tm& local, double period);
    void logFrameRate(double rate, const std::tm& local);
    void saveConsecutiveFrames(const cv::Mat& frame, const std::tm& local);
    void runPinkPatchDemo();
    void calculateCount(const cv::Mat& frame, float period, int frameNumber);
    bool prepareImage(float period);
    int prepareBurnFlag(float period);
    void prepareRecordView();
    void writeRequestedImages();
    void collectData(bool viewsPrepared);
    void runMarkerDetection(const cv::Mat& frame);
    // What the overlay draws this frame from (views, counts, people, groups).
    LiveViewOverlayInterface::Frame overlayFrame(float period, int burnColour, bool forImageFile);
    void runDeepAnalysis(const cv::Mat& frame);
    // After the frame, outside the parameter read lock: the refresh the deep
    // analyser asked for, then a re-initialisation before the next frame.
    void refreshForDeepAnalysis();
    bool writeImage(const cv::Mat& image, const std::string& requested, const char* defaultFile);
    std::tm localTime(std::chrono::system_clock::time_point when) const;
    // Reports a failure of a step on the console and the log; the same
    // failure (step and error text) at most once a minute.
    void reportFailure(const std::string& step, const std::string& error);

    CountingServices services;
    sqlDatabase::ParamTable& params;
    std::shared_ptr<ThreeDCalculation::Camera>& camera;
    tckCmn::VerboseMode verboseMode;
    NormalCounter::DataFiles files;
    NormalCounter::Parts counterParts;
    std::string fpsLogName;
    Verification& verification;

    std::shared_ptr<StereoImageDeepAnalyzer> deepAnalyzer;
    std::unique_ptr<Counter> counter;
    int counterKind = noCounter;
    std::shared_ptr<DataCollectionInterface> dataCollection;
    std::unique_ptr<MarkerDetectorInterface> markerDetector;
    std::unique_ptr<LiveViewOverlayInterface> overlay;
    std::atomic<bool> markerDetectionActive{false};

    std::atomic<bool> reinitRequested{true};
    bool recordingView = false;
    bool pinkPatchDemoDone = false;
    std::unique_ptr<HealthChecker> watchdog;

    std::atomic<double> framePeriod{1.0};
    std::atomic<double> frameRate{1.0};
    mutable std::mutex windowLock;
    std::vector<float> framePeriodWindow;
    float averageFramePeriod = 0.1F;
    double pinkPatchDemoClock = 0.0;

    cv::Mat rawFrame;
    cv::Mat counterView0;
    cv::Mat counterView2;
    cv::Mat liveView;
    cv::Mat liveViewSecond;
    cv::Mat counterView3;
    cv::Mat depthView;
    cv::Mat recordFrame;

    // The pending request of a view, its ticket, and the last ticket handled.
    struct ImageRequest {
        std::string path;
        unsigned long long ticket = 0;
        unsigned long long handled = 0;
        bool written = false;
    };
    ImageRequest* requestOf(Streaming which);
    // Under requestLock: takes the pending request of a view.
    static void take(ImageRequest& request, std::string& path, unsigned long long& ticket);
    void handled(Streaming which, unsigned long long ticket, bool written);

    mutable std::mutex requestLock;
    std::condition_variable requestHandled;
    unsigned long long nextTicket = 0;
    // When a frame last reached the image step (or the analyzer was made).
    std::chrono::steady_clock::time_point lastImageStep = std::chrono::steady_clock::now();
    ImageRequest rawFileRequest;
    ImageRequest liveViewFileRequest;
    ImageRequest depthViewFileRequest;

    int queueCount = 0;
    int nonQueueCount = 0;
    std::vector<unsigned int> queueZoneCounts;
    int groupCount = 0;
    int inCount = 0;
    int outCount = 0;
    float inBurnTimer = 0.0F;
    float outBurnTimer = 0.0F;
    // The highlight of the last live view drawn; a captured live view shows the same.
    int viewBurnColour = 0;

    std::mutex analysisLock;
    std::mutex viewLock;

    std::vector<std::string> reportedProblems;
    // The problems of the last init that are not the counter's: a frame that
    // finds one of the counter's reports it with them.
    std::vector<std::string> ownProblems;
    std::string lastFailure;
    std::chrono::steady_clock::time_point lastFailureReport;

    int fpsLogWritten = 0;
    int consecutiveFrameIndex = 0;
};
