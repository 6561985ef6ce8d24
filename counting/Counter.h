#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/TrackingInterface.h"

namespace ThreeDCalculation {
class Camera;
}
class QueuePersonTimer;
class Rectifier;

// The counter of one detection mode, as the frame analyzer drives it: built
// and (re)initialised from the parameters, fed every frame, then asked for
// the frame's counts, its people and its view images.
//
// Threads: init and process run on the analysis worker under the analyzer's
// analysis lock (the first init on the main thread before frames flow);
// getView is called by the analyzer inside its view lock.
class Counter {
public:
    using PeopleList = TrackingInterface::PeopleList;

    // The camera geometry pointer is borrowed: its owner keeps it alive and
    // may replace the object it points to.
    explicit Counter(std::shared_ptr<ThreeDCalculation::Camera>& camera) : camera(camera) {}
    virtual ~Counter() = default;
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    // (Re)builds the counter's parts from the parameters.
    virtual void init() = 0;
    // One frame: the side-by-side stereo frame, the integer frame rate, the
    // frame period in seconds, whether views are prepared for a recording,
    // and the camera's frame number.
    virtual void process(const cv::Mat& frame, const int& fps, const float& dt, const bool& recordingView,
                         unsigned int frameNumber) = 0;

    // Floor position (metres) and height above the floor at an image point;
    // all zero when the counter has no depth.
    virtual cv::Point3f getHeight(const cv::Point& p) { return {0.0F, 0.0F, 0.0F}; }
    // Counts of the last frame.
    virtual int getInCount() = 0;
    virtual int getOutCount() = 0;
    virtual int getQueueCount() = 0;
    virtual int getNonQueueCount() = 0;
    virtual int getGroupCount() = 0;
    virtual std::vector<unsigned int> getQueueZoneCounts() = 0;
    // The multi-zone queue estimator's record of every person it times
    // (zone, head zone, waiting and serving seconds); empty without one.
    virtual std::vector<std::shared_ptr<QueuePersonTimer>> getQueuePersons() { return {}; }
    // Time (seconds since the epoch) stamped on the frame's counting row.
    virtual std::time_t getCountTime() = 0;
    // Independent copies of the view images; empty before the first frame.
    virtual std::vector<cv::Mat> getView(bool recordingView) = 0;
    // The tracked people of the last frame (valid until the next process), or null.
    virtual PeopleList* getPersons() = 0;
    // The stereo rectifier of a counter that has one (raw to rectified
    // points for the marker search and the overlay); null otherwise.
    virtual const Rectifier* findRectifier() const { return nullptr; }
    // After init: one line for each setting that makes the counter count
    // less than asked (none when all is well).
    virtual std::vector<std::string> getSetupProblems() const { return {}; }
    // True once after a frame found a setting that makes the counter count
    // less than asked (getSetupProblems lists it from then on).
    virtual bool takeNewSetupProblem() { return false; }

protected:
    std::shared_ptr<ThreeDCalculation::Camera>& camera;
};
