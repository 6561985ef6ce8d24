#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "counting/CountingServices.h"
#include "counting/DiagnosisCounter.h"
#include "counting/HumanDetectionStatistics.h"
#include "counting/RealWorldPointWorker.h"
#include "stereo/RectifierAdvance.h"
#include "tracking/TrackingInterface.h"

class FloorAnalyzer;
class LogChannel;
class ObjectAnalyzer;
class PinkPatch;

namespace ThreeDCalculation {
class Camera;
}

// The work on a frame that is not counting people: the real-world point map
// of the scene (floor position and distance of every pixel, from its own
// fine rectifier, saved to "realWorld.xml"), the floor counting lines derived
// from the image counting lines, the automatic ceiling-height and tracking
// zone estimations, the ceiling-height estimation and calibration walk test
// that the web API requests, the human-detection statistics and, during
// operating hours, the hourly floor and object analyses.
//
// A fine map over the whole floor takes far longer than a frame, so map
// regenerations and the hourly analyses' maps are made by a worker thread of
// its own (RealWorldPointWorker) and used when ready; the requested
// estimations need their map within the frame and make it on the spot, over
// the small region they need.
//
// Parameter changes are written to the store at once. The refresh that brings
// them into the live set cannot run inside the frame (the frame holds the
// parameter table's read lock): the deep analyser raises a refresh request
// that the frame analyzer takes after the frame, and then re-initialises.
//
// Threads: the analysis worker only (under the frame analyzer's analysis
// lock and the parameter table's read lock); the request, progress and result
// fields of the facility group it serves are atomic and written by the web API.
class StereoImageDeepAnalyzer {
public:
    struct Files {
        std::string calibration = "/home/pi/projects/Ombrevale/scaled rectification parameter.xml";
        std::string fov = "/home/pi/projects/Ombrevale/fov.txt";
        std::string pinkPatch = "/home/pi/projects/Ombrevale/pinkPatch.xml";
        std::string realWorld = "/home/pi/projects/Ombrevale/realWorld.xml";
        std::string floorSpace = "/home/pi/projects/Ombrevale/floorSpace.txt";
        std::string object = "/home/pi/projects/Ombrevale/object.txt";
        // Ends in '/': "CeilingHeight.xml" and "TrackZone.xml" go here.
        std::string dataFolder = "/home/pi/projects/Ombrevale/";

        // Every file in the folder of the given real-world file.
        static Files besides(const std::string& realWorld, const std::string& calibration, const std::string& fov,
                             const std::string& pinkPatch);
    };

    static constexpr int framesBeforeAnalysis = 100;
    static constexpr std::size_t logEntriesAbove = 168;
    static constexpr std::size_t logEntriesKept = 167;
    static constexpr std::size_t walkTestPointLimit = 2000;

    // All file names are device paths. The camera pointer is borrowed (the
    // counters' rectifier keeps the geometry; it may be null).
    StereoImageDeepAnalyzer(CountingServices services, std::shared_ptr<ThreeDCalculation::Camera>& camera,
                            Files files);
    // With the default device files.
    StereoImageDeepAnalyzer(CountingServices services, std::shared_ptr<ThreeDCalculation::Camera>& camera);
    ~StereoImageDeepAnalyzer();
    StereoImageDeepAnalyzer(const StereoImageDeepAnalyzer&) = delete;
    StereoImageDeepAnalyzer& operator=(const StereoImageDeepAnalyzer&) = delete;

    void init();
    // The frame step, after the counter: the side-by-side frame and the
    // counter's people (may be null).
    void process(const cv::Mat& frame, const TrackingInterface::PeopleList* persons);

    void countDetections(const std::vector<tckCmn::humanPoint>& detections);
    void countTrackedPeople(const TrackingInterface::PeopleList& persons);

    // Taken (and cleared) by the frame analyzer after the frame: refresh the
    // parameters, then re-initialise.
    bool takeRefreshRequest();

    // Steps of process, public for tests and the benchmark.
    cv::Mat generateRealWorldPoint(const cv::Mat& frame, cv::Rect region);
    void postProcessRealWorldPoint(cv::Mat& image, bool save);
    void setupThreeDCountingLine(const cv::Mat& image);
    void processCeilingHeightRequests(const cv::Mat& frame, const TrackingInterface::PeopleList* persons);
    void hourlyDetection(const cv::Mat& frame);
    // Whether the analysis logged at path already ran this hour; doneHour
    // caches the hour of its last entry (-1 until known). Cuts a log of more
    // than 168 entries to its newest 167.
    bool checkDetectionDone(const std::string& path, int& doneHour);
    // Takes a finished map of the worker, if any, and uses it.
    void collectWorkerMap();

    bool isMapLoaded() const { return mapLoaded; }
    bool isInitDone() const { return initDone; }
    const cv::Mat& getRealWorldPoint() const { return realWorldPoint; }
    const std::vector<tckCmn::humanPoint>& getWalkTestPoints() const { return walkTestPoints; }
    const HumanDetectionStatistics& getStatistics() const { return statistics; }
    HumanDetectionStatistics& getStatistics() { return statistics; }
    unsigned long getOperatingFrames() const { return operatingFrames; }
    bool isRegenerating() const { return regenerating; }
    RealWorldPointWorker& getWorker() { return worker; }
    FloorAnalyzer* getFloorAnalyzer() { return floorAnalyzer.get(); }
    ObjectAnalyzer* getObjectAnalyzer() { return objectAnalyzer.get(); }
    const Files& getFiles() const { return files; }

private:
    void configureRectifiers();
    cv::Rect floorBox() const;
    int outputScale() const;
    std::tm localNow() const;
    void requestRefresh() { refreshRequested = true; }
    bool storeCeilingHeight(float value, const char* resultName, float lowest, float highest);
    void runAnalyzers(cv::Mat image, bool floorWanted, bool objectWanted);
    void startAnalyzers();
    LogChannel& log();

    CountingServices services;
    sqlDatabase::ParamTable& params;
    std::unique_ptr<PinkPatch> pinkPatch;
    RectifierAdvance rectifier;
    Files files;
    DiagnosisCounter diagnosis;
    std::unique_ptr<ObjectAnalyzer> objectAnalyzer;
    std::unique_ptr<FloorAnalyzer> floorAnalyzer;
    int floorDoneHour = -1;
    int objectDoneHour = -1;
    HumanDetectionStatistics statistics;
    std::vector<tckCmn::humanPoint> walkTestPoints;
    std::vector<cv::Point> inLine, outLine;
    std::shared_ptr<ThreeDCalculation::Camera>& camera;
    cv::Mat realWorldPoint;
    bool mapLoaded = false;
    bool refreshRequested = false;
    bool initDone = false;
    unsigned long operatingFrames = 0;
    bool regenerating = false;
    bool floorLinesTried = false;
    bool analysisMapPending = false;
    bool floorWantsMap = false;
    bool objectWantsMap = false;
    // Last member: its thread stops before anything it could reach goes.
    RealWorldPointWorker worker;
};
