#include "web/WebApiControl.h"

#include <exception>

#include "counting/AnalyzerInterface.h"
#include "params/ParamHandler.h"
#include "util/Debug.h"

WebApiControl::WebApiControl(ParamHandler& params, AnalyzerInterface*& analyzer, std::function<void()> rearmSchedules)
    : params(params), analyzer(analyzer), rearmSchedules(std::move(rearmSchedules))
{
}

bool WebApiControl::refresh(bool full)
{
    auto& camera = params.getParamTable().getCamera();
    const int liveStreamActive = camera.getLiveStreamActive();
    try {
        if (full)
            params.refresh();
        else
            params.refreshParam();
    } catch (const std::exception& error) {
        cDebug << "Refresh error: " << error.what() << std::endl;
        return false;
    }
    camera.setLiveStreamActive(liveStreamActive);
    if (AnalyzerInterface* current = analyzer)
        current->requestReinit();
    if (full && rearmSchedules)
        rearmSchedules();
    return true;
}

void WebApiControl::setLiveViewOff(bool off)
{
    params.getParamTable().getFacility().setLiveViewOff(off);
}

void WebApiControl::setHeatCaptureState(int state)
{
    params.getParamTable().getFacility().setHeatCaptureState(state);
}
