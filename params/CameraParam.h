#pragma once

#include <atomic>
#include <string>

#include "params/BasicParam.h"

namespace sqlDatabase::ParamTableElement {

// Camera and image settings: counting on, lens, exposure, frame rate,
// camera-reset period, working-image size and two one-shot switches; and the
// live-stream-active counter, written by the live-view server while it
// serves a client and read by the frame analysis.
class CameraParam : public BasicParam {
public:
    CameraParam();

    // The fourteen values and both runtime fields.
    void copyValuesFrom(const BasicParam& source) override;

    // Rewrites the camera error file with one line of text; fails silently.
    static void setError(const std::string& text);
    // Device path of the camera error file.
    static const std::string errorFilename;

    KESTRINE_PARAM_ACCESSOR(getEnable, Enable)
    KESTRINE_PARAM_ACCESSOR(getCameraDegree, cameraDegree)
    KESTRINE_PARAM_ACCESSOR(getFOV, FOV)
    KESTRINE_PARAM_ACCESSOR(getISO, ISO)
    KESTRINE_PARAM_ACCESSOR(getEV, EV)
    KESTRINE_PARAM_ACCESSOR(getBrightness, Brightness)
    KESTRINE_PARAM_ACCESSOR(getContrast, Contrast)
    KESTRINE_PARAM_ACCESSOR(getFps, fps)
    KESTRINE_PARAM_ACCESSOR(getCameraResetPeriod, CameraResetPeriod)
    KESTRINE_PARAM_ACCESSOR(getOffShiftY, OffShiftY)
    KESTRINE_PARAM_ACCESSOR(getMaxArea, MaxArea)
    KESTRINE_PARAM_ACCESSOR(getRecreateRealWorldPoint, recreateRealWorldPoint)
    KESTRINE_PARAM_ACCESSOR(getShutterInHz, ShutterInHz)
    KESTRINE_PARAM_ACCESSOR(getExposureMode, ExposureMode)

    KESTRINE_PARAM_ACCESSOR(getLiveStreamActive, liveStreamActive)
    void setLiveStreamActive(int value) { liveStreamActive = value; }
    // The lens angle the group was built with (100); not a row.
    KESTRINE_PARAM_ACCESSOR(getBuiltCameraDegree, builtCameraDegree)

private:
    bool Enable = false;
    int cameraDegree = 0;
    int FOV = 0;
    int ISO = 0;
    int EV = 0;
    int Brightness = 0;
    int Contrast = 0;
    int fps = 0;
    int CameraResetPeriod = 0;
    int OffShiftY = 0;
    int MaxArea = 0;
    bool recreateRealWorldPoint = false;
    int ShutterInHz = 0;
    bool ExposureMode = false;

    std::atomic<int> liveStreamActive{0};
    int builtCameraDegree = 100;
};

}
