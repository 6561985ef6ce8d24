#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <opencv2/core.hpp>

#include "stereo/RectifierAdvance.h"

// Computes real-world point maps off the analysis worker: a fine map (output
// scale 4 to 6 over the whole floor box) costs far more than a frame period,
// so the deep analyser hands the frame here and picks the map up on a later
// frame, while the frames keep flowing.
//
// One job at a time. The worker owns its own deep-analysis rectifier;
// configure() hands it new settings, applied before the next job. The thread
// is started by the constructor and stopped and joined by the destructor
// (a running job finishes first). A job that fails delivers an empty map.
class RealWorldPointWorker {
public:
    struct Settings {
        RectifierAdvance::CalibrationSet calibration;
        RectifierAdvance::MatcherSettings matcher;
        RectifierAdvance::FilterSettings filter;
        RectifierAdvance::BlurSettings blur;
        cv::Size referenceSize{160, 120};
        bool correctQ = false;
        int rowShift = 0;
    };
    // What a job is for; handed back with its map.
    enum class Purpose { regeneration, floorAnalysis, objectAnalysis };

    RealWorldPointWorker();
    ~RealWorldPointWorker();
    RealWorldPointWorker(const RealWorldPointWorker&) = delete;
    RealWorldPointWorker& operator=(const RealWorldPointWorker&) = delete;

    void configure(const Settings& settings);
    // Takes a copy of the frame; false (nothing queued) while a job is
    // queued, running or not yet taken.
    bool request(const cv::Mat& frame, const cv::Rect& region, int outputScale, Purpose purpose);
    // The finished job's map and purpose; false while none is ready.
    bool take(cv::Mat& points, Purpose& purpose);
    bool isBusy() const;
    // Seconds the last finished job took.
    double getLastJobSeconds() const;

private:
    void run();

    mutable std::mutex lock;
    std::condition_variable wake;
    std::optional<Settings> pendingSettings;
    RectifierAdvance rectifier;
    cv::Mat jobFrame;
    cv::Rect jobRegion;
    int jobScale = 1;
    Purpose jobPurpose = Purpose::regeneration;
    bool jobQueued = false;
    bool jobRunning = false;
    bool resultReady = false;
    cv::Mat result;
    Purpose resultPurpose = Purpose::regeneration;
    double lastJobSeconds = 0.0;
    bool stopping = false;
    std::thread worker;
};
