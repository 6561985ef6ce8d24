#pragma once

#include <chrono>
#include <functional>

class AnalyzerInterface;
class MarkerDetectorInterface;
namespace sqlDatabase {
class ParamTable;
}

// What the capture, refresh, live-view and calibration endpoints act on: the
// frame analyzer that writes requested images, its marker detector, the
// program's refresh path, the parameter table (the live-view, heat-capture,
// display and job fields) and a place to run a deferred follow-up.
class WebApiControlInterface {
public:
    virtual ~WebApiControlInterface() = default;

    // The running analyzer (null while there is none).
    virtual AnalyzerInterface* getAnalyzer() = 0;
    // full: every configuration table re-read, the analyzer re-initialised and
    // the recording schedules re-armed; otherwise the parameters, zones, tags
    // and log switches re-read and the analyzer re-initialised. The camera
    // group's live-stream-active flag keeps its value. False when it failed.
    // The re-initialisation itself runs on the analysis thread before its
    // next frame.
    virtual bool refresh(bool full) = 0;
    virtual void setLiveViewOff(bool off) = 0;
    virtual void setHeatCaptureState(int state) = 0;

    // The live parameter table.
    virtual sqlDatabase::ParamTable& getParamTable() = 0;
    // The running analyzer's marker detector (null while there is none).
    virtual MarkerDetectorInterface* getMarkerDetector() = 0;
    // Runs task once after delay on a worker of the control's own, so the
    // caller's thread never waits for it; a task still pending is replaced.
    // Pending tasks are dropped when the control is destroyed.
    virtual void runLater(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};
