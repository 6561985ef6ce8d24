#pragma once

#include <array>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "counting/BlobMinSizeWatch.h"
#include "counting/Counter.h"
#include "counting/CountingServices.h"
#include "detection/GreenNoise.h"
#include "params/ScaledSetting.h"
#include "detection/background/BrightnessDetection.h"
#include "detection/background/MultiLayerFactory.h"
#include "stereo/Rectifier.h"

class DemographicClassifier;
class DetectionInterface;
class GroupCountingCounter;
class HumanModelIdentificationTflite;
class LineCounter;
class MultiClassEventCounterInterface;
class OccupancyCounter;
class PinkPatch;
class QueueCountingCounter;
class QueueCountingCounterV3;
class StaffExclusion;
class StereoImageDeepAnalyzer;
class TofStaffExclusion;
class Tracking;

namespace tckPpl {
class TrackerEnvironmentInterface;
}

// The counter of the stereo counting mode and the hub of the counting
// pipeline. It owns the rectifier, the brightness check, the background
// model, the depth-noise map, the people detector, the green-noise mask, the
// tracker and the single-region counter, builds or rebuilds each from the
// parameters at every init, and runs them in a fixed order on every frame:
// rectify, light check, foreground, noise map, detect, human-versus-noise
// classification, green noise, track, depth view, staff tags, count.
//
// In multi-region counting it builds the per-region event counters from the
// zone rows (the tracker hands every person to them) and the group counter.
// The staff-tag and time-of-flight staff exclusions judge the tracked people
// before they are counted and the demographic classifier after; each is
// built while its switch is on. A switch that asks for a step this counter
// does not hold (the deep analyser) is reported at init and the frame goes
// on without it. The queue counter (queueCounting 3), the occupancy counter
// (an occupancy zone) and, in multi-region counting, the multi-zone queue
// estimator (queue head zones) are built at init while configured.
//
// Threads and locks: init and process run on the analysis worker (the first
// init on the main thread before frames flow) with the analyzer's analysis
// lock and the parameter table's read lock held by the caller. The counter
// lock guards the rectifier's output and the detector's view image against
// getView, which the analyzer calls inside its view lock: lock order view
// lock, then counter lock; process never takes the view lock.
class NormalCounter : public Counter {
public:
    // Device paths of the data files the counter's parts read and write.
    struct DataFiles {
        std::string pinkPatch = "/home/pi/projects/Ombrevale/pinkPatch.xml";
        std::string multiLayer = "/home/pi/projects/Ombrevale/MultiLayerBGS.xml";
        std::string calibration = "/home/pi/projects/Ombrevale/scaled rectification parameter.xml";
        std::string fov = "/home/pi/projects/Ombrevale/fov.txt";
        std::string background = "/home/pi/projects/Ombrevale/background.yml";
        std::string realWorld = "/home/pi/projects/Ombrevale/realWorld.xml";
        std::string queueCountData = "/home/pi/projects/Ombrevale/QueueCountData";
        std::string liveQueueCount = "/home/pi/projects/Ombrevale/LiveQueueCount";
        std::string humanModel = "/home/pi/projects/Ombrevale/HN_mobilenetv2_0.5_0.9765_lowlatency.tflite";
    };

    // The parts an edition of the program chooses: the people detector, and
    // the line counters of one zone row in multi-region counting (given the
    // row and its region name). Empty: the depth detector, and the row's in
    // and out line counters.
    struct Parts {
        std::function<std::unique_ptr<DetectionInterface>(sqlDatabase::ParamTable&)> detector;
        std::function<std::vector<std::shared_ptr<MultiClassEventCounterInterface>>(
            const sqlDatabase::ScaledSetting::ZoneRecord&, const std::string&)>
            regionLineCounters;
    };

    // The timed stages of a frame, in frame order.
    enum Stage : std::size_t {
        rectifyStage,
        lightStage,
        foregroundStage,
        noiseMapStage,
        detectStage,
        greenNoiseStage,
        trackStage,
        depthViewStage,
        countStage
    };
    static constexpr std::size_t stageCount = 9;
    static const std::array<const char*, stageCount> stageNames;
    // Seconds spent per stage: in the last frame and summed since construction.
    struct StageTimes {
        std::array<double, stageCount> last{};
        std::array<double, stageCount> total{};
        unsigned long long frames = 0;
    };

    // Builds the rectifier, the brightness check, the background model, the
    // detector and the green-noise mask and records the counting mode;
    // nothing is read from files before init.
    NormalCounter(CountingServices services, std::shared_ptr<ThreeDCalculation::Camera>& camera, DataFiles files);
    NormalCounter(CountingServices services, std::shared_ptr<ThreeDCalculation::Camera>& camera, DataFiles files,
                  Parts parts);
    // With the default data files.
    NormalCounter(CountingServices services, std::shared_ptr<ThreeDCalculation::Camera>& camera);
    ~NormalCounter() override;

    void init() override;
    void process(const cv::Mat& frame, const int& fps, const float& dt, const bool& recordingView,
                 unsigned int frameNumber) override;

    cv::Point3f getHeight(const cv::Point& p) override;
    int getInCount() override;
    int getOutCount() override;
    int getQueueCount() override;
    int getNonQueueCount() override;
    int getGroupCount() override;
    std::vector<unsigned int> getQueueZoneCounts() override;
    std::vector<std::shared_ptr<QueuePersonTimer>> getQueuePersons() override;
    std::time_t getCountTime() override { return countTime; }
    std::vector<cv::Mat> getView(bool recordingView) override;
    PeopleList* getPersons() override;
    // No usable calibration; a line counter without any counting line;
    // multi-region counting without a region counter; a smallest blob that
    // the frames showed to drop the people in view (BlobMinSizeWatch); what
    // the tracking front end reports.
    std::vector<std::string> getSetupProblems() const override;
    bool takeNewSetupProblem() override { return blobWatch.takeFinding(); }

    // The tracker's time of the last staff-button press; 0 without a tracker.
    virtual std::time_t getLastButtonPressTime();
    // When queueCounting differs from the mode the single-region counters
    // were built for: drops the single-region counter, records the new mode
    // and returns true.
    virtual bool isCountingModeChanged();

    // The deep analyser that counts the frame's detections and finished
    // tracks; none when null.
    void setDeepAnalyzer(std::shared_ptr<StereoImageDeepAnalyzer> analyzer) { deepAnalyzer = std::move(analyzer); }

    Rectifier& getRectifier() { return rectifier; }
    const Rectifier* findRectifier() const override { return &rectifier; }
    int getCountingMode() const { return countingMode; }
    Tracking* getTracking() { return tracker.get(); }
    LineCounter* getLineCounter() { return lineCounter.get(); }
    GroupCountingCounter* getGroupCounter() { return groupCounter.get(); }
    QueueCountingCounter* getQueueCounter() { return queueCounter.get(); }
    QueueCountingCounterV3* getQueueEstimator() { return queueEstimator.get(); }
    OccupancyCounter* getOccupancyCounter() { return occupancyCounter.get(); }
    HumanModelIdentificationTflite* getHumanClassifier() { return humanClassifier.get(); }
    StaffExclusion* getStaffExclusion() { return staffExclusion.get(); }
    PinkPatch* getPinkPatch() { return pinkPatch.get(); }
    TofStaffExclusion* getTofStaffExclusion() { return tofStaffExclusion.get(); }
    DemographicClassifier* getDemographicClassifier() { return demographicClassifier.get(); }
    DetectionInterface* getDetector() { return detector.get(); }
    const GreenNoise& getGreenNoise() const { return greenNoise; }
    // Whether the last frame reached detection (false for an empty point
    // image or a frame the light check refused).
    bool wasFrameDetected() const { return frameDetected; }
    const StageTimes& getStageTimes() const { return stageTimes; }

protected:
    // The heat-map variant: single-region counting with a plain line counter,
    // the heat tracker the tracking front end picks in detection mode 3, an
    // all-zero tracker noise map, and no staff, time-of-flight, demographic,
    // occupancy, queue or group stage. Set by the heat-map counter before init.
    bool heatMapStages = false;

private:
    void setUpMultipleRegions();
    void setUpSingleRegion(bool countingModeChanged);
    std::vector<std::shared_ptr<MultiClassEventCounterInterface>> buildRegionCounters(
        const std::vector<sqlDatabase::ScaledSetting::ZoneRecord>& records);
    void setUpTracker(const std::vector<std::shared_ptr<MultiClassEventCounterInterface>>& regionCounters);
    void setUpClassifiers();
    // The queue and occupancy counters of single-region counting.
    void setUpQueueAndOccupancy();
    void setUpQueueEstimator(const std::vector<sqlDatabase::ScaledSetting::ZoneRecord>& records);
    void releaseQueueCounters();
    // Reports once per init that a switched-on part is not available.
    void reportMissing(const std::string& part);
    cv::Mat trackerNoiseMap() const;
    void stageDone(Stage stage, std::chrono::steady_clock::time_point& start);

    CountingServices services;
    sqlDatabase::ParamTable& params;
    DataFiles files;
    Parts parts;

    Rectifier rectifier;
    std::unique_ptr<PinkPatch> pinkPatch;
    BrightnessDetection brightness;
    multiLayerFactory background;
    std::unique_ptr<DetectionInterface> detector;
    std::unique_ptr<HumanModelIdentificationTflite> humanClassifier;
    GreenNoise greenNoise;
    std::shared_ptr<tckPpl::TrackerEnvironmentInterface> trackerEnvironment;
    std::unique_ptr<Tracking> tracker;
    std::shared_ptr<LineCounter> lineCounter;
    std::shared_ptr<GroupCountingCounter> groupCounter;
    std::shared_ptr<QueueCountingCounter> queueCounter;
    std::shared_ptr<QueueCountingCounterV3> queueEstimator;
    std::shared_ptr<OccupancyCounter> occupancyCounter;
    // Region counters built from the zone rows at the last init.
    std::size_t regionCounterCount = 0;
    // Zone-row names already reported as not numeric.
    std::set<std::string> reportedRegionNames;
    std::unique_ptr<TofStaffExclusion> tofStaffExclusion;
    std::shared_ptr<DemographicClassifier> demographicClassifier;
    std::unique_ptr<StaffExclusion> staffExclusion;
    std::shared_ptr<StereoImageDeepAnalyzer> deepAnalyzer;
    std::time_t countTime = 0;
    int countingMode = 0;

    // Per-frame images, kept between frames to reuse their buffers.
    cv::Mat rectified;
    cv::Mat points;
    cv::Mat foregroundMask;
    std::vector<tckCmn::humanPoint> detections;
    bool frameDetected = false;
    // The detector's depth view of the last detected frame is still to be
    // drawn, with this frame rate on it.
    bool depthDisplayDue = false;
    int depthDisplayFps = 0;

    BlobMinSizeWatch blobWatch;

    StageTimes stageTimes;
    std::mutex counterLock;
};
