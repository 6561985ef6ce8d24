#pragma once

#include <functional>

#include "web/WebApiControlInterface.h"

class ParamHandler;

// The program's answer to the capture, refresh and live-view endpoints. The
// refresh runs on the caller's (web-API) thread under the parameter table's
// write lock, the lock the analysis holds for reading while it uses the
// values, so no analysis step sees a half-read configuration; the analyzer
// then re-initialises itself on its own thread before its next frame.
class WebApiControl : public WebApiControlInterface {
public:
    // analyzer: start-up's analyzer pointer (read on every call; may be null).
    // rearmSchedules: the recording controller's schedule refresh (may be empty).
    WebApiControl(ParamHandler& params, AnalyzerInterface*& analyzer, std::function<void()> rearmSchedules);

    AnalyzerInterface* getAnalyzer() override { return analyzer; }
    bool refresh(bool full) override;
    void setLiveViewOff(bool off) override;
    void setHeatCaptureState(int state) override;

private:
    ParamHandler& params;
    AnalyzerInterface*& analyzer;
    std::function<void()> rearmSchedules;
};
