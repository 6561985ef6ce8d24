#pragma once

class AnalyzerInterface;

// What the capture, refresh and live-view endpoints act on: the frame
// analyzer that writes requested images, the program's refresh path, and the
// live-view and heat-capture flags of the facility group.
class WebApiControlInterface {
public:
    virtual ~WebApiControlInterface() = default;

    // The running analyzer (null while there is none).
    virtual AnalyzerInterface* getAnalyzer() = 0;
    // full: every configuration table re-read, the analyzer re-initialised and
    // the recording schedules re-armed; otherwise the parameters, zones, tags
    // and log switches re-read and the analyzer re-initialised. The camera
    // group's live-stream-active flag keeps its value. False when it failed.
    virtual bool refresh(bool full) = 0;
    virtual void setLiveViewOff(bool off) = 0;
    virtual void setHeatCaptureState(int state) = 0;
};
