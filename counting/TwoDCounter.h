#pragma once

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "counting/Counter.h"
#include "counting/CountingServices.h"
#include "counting/LineCounter.h"
#include "detection/TwoDAnalyzer.h"
#include "stereo/Rectifier.h"
#include "tracking/Persons.h"

class ParamTrackerEnvironment;

// The counter of the single-image counting mode: it counts people from the
// left rectified image alone, without depth. The foreground-blob detector
// finds them, the two-dimensional tracker follows them in image pixels and
// the single-region line counter counts their crossings of the in- and
// out-line. Nothing here needs depth, so it counts with or without a stereo
// calibration (uncalibrated, the left image is the resized left half of the
// frame). Its people are two-dimensional records: the line counter counts
// them without writing typed event rows.
//
// Views: the left image (live view), the detector's cleaned foreground
// (depth view), the right image and the whole rectified pair.
//
// Threads: init and process on the analysis worker under the analyzer's
// analysis lock and the parameter table's read lock; getView from the
// analyzer's view step. The counter lock guards the rectified image and the
// detector's view.
class twoDCounter : public Counter {
public:
    struct DataFiles {
        std::string multiLayer = "/home/pi/projects/Ombrevale/MultiLayerBGS.xml";
        std::string calibration = Rectifier::calibrationDevicePath;
        std::string fov = Rectifier::fovDevicePath;
    };

    twoDCounter(CountingServices services, std::shared_ptr<ThreeDCalculation::Camera>& camera, DataFiles files);
    ~twoDCounter() override;

    void init() override;
    void process(const cv::Mat& frame, const int& fps, const float& dt, const bool& recordingView,
                 unsigned int frameNumber) override;

    int getInCount() override { return lineCounter.getInCount(); }
    int getOutCount() override { return lineCounter.getOutCount(); }
    int getQueueCount() override { return 0; }
    int getNonQueueCount() override { return 0; }
    int getGroupCount() override { return 0; }
    std::vector<unsigned int> getQueueZoneCounts() override { return {}; }
    std::time_t getCountTime() override { return countTime; }
    std::vector<cv::Mat> getView(bool recordingView) override;
    PeopleList* getPersons() override { return &persons.getPeople(); }
    const Rectifier* findRectifier() const override { return &rectifier; }
    // A line counter without any counting line.
    std::vector<std::string> getSetupProblems() const override;

    Rectifier& getRectifier() { return rectifier; }
    TwoDAnalyzer& getAnalyzer() { return analyzer; }
    Persons& getTracker() { return persons; }
    LineCounter& getLineCounter() { return lineCounter; }
    // The detections of the last frame.
    const std::vector<tckCmn::humanPoint>& getDetections() const { return detections; }

private:
    CountingServices services;
    sqlDatabase::ParamTable& params;
    DataFiles files;
    Rectifier rectifier;
    std::time_t countTime = 0;
    TwoDAnalyzer analyzer;
    std::shared_ptr<ParamTrackerEnvironment> trackerEnvironment;
    Persons persons;
    LineCounter lineCounter;

    cv::Mat rectified;
    std::vector<tckCmn::humanPoint> detections;
    std::mutex counterLock;
};
