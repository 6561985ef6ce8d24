#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "params/BasicParam.h"

namespace sqlDatabase::ParamTableElement {

// Facility switches, and the request, progress and result fields through
// which the web API hands long jobs (ceiling-height estimation, walk test,
// ceiling-height calibration, heat-map capture) to the analysis worker.
// Progress values: 0 not running, 1 in progress, 2 completed, 3 failed.
// Those job fields are shared between threads and are atomic; a refresh
// never copies them.
class FacilityParam : public BasicParam {
public:
    FacilityParam();

    // The five parameter values and the live-view-off flag.
    void copyValuesFrom(const BasicParam& source) override;

    KESTRINE_PARAM_ACCESSOR(getPersonRecording, PersonRecording)
    KESTRINE_PARAM_ACCESSOR(getPathMaxFrame, pathMaxFrame)
    KESTRINE_PARAM_ACCESSOR(getTurboMode, TurboMode)
    KESTRINE_PARAM_ACCESSOR(getMarkerDetectionMode, MarkerDetectionMode)
    KESTRINE_PARAM_ACCESSOR(getAnalysisRWPointScale, AnalysisRWPointScale)
    // In memory only; the row keeps its stored value.
    void setMarkerDetectionMode(bool value) { MarkerDetectionMode = value; }

    KESTRINE_PARAM_ACCESSOR(getLiveViewOff, liveViewOff)
    void setLiveViewOff(bool value) { liveViewOff = value; }
    KESTRINE_PARAM_ACCESSOR(getHeatCaptureState, heatCaptureState)
    void setHeatCaptureState(int value) { heatCaptureState = value; }

    KESTRINE_PARAM_ACCESSOR(getCeilingHeightEstimationRequest, ceilingHeightEstimationRequest)
    void setCeilingHeightEstimationRequest(bool value) { ceilingHeightEstimationRequest = value; }
    KESTRINE_PARAM_ACCESSOR(getCeilingHeightEstimationProgress, ceilingHeightEstimationProgress)
    std::string getRealWorldPath() const;
    void setRealWorldPath(const std::string& path);
    KESTRINE_PARAM_ACCESSOR(getEstimatedCeilingHeight, estimatedCeilingHeight)

    KESTRINE_PARAM_ACCESSOR(getWalkTestRequest, walkTestRequest)
    void setWalkTestRequest(bool value) { walkTestRequest = value; }
    KESTRINE_PARAM_ACCESSOR(getWalkTestProgress, walkTestProgress)
    KESTRINE_PARAM_ACCESSOR(getWalkTestPointCount, walkTestPointCount)
    KESTRINE_PARAM_ACCESSOR(getWalkTestStopRequest, walkTestStopRequest)
    void setWalkTestStopRequest(bool value) { walkTestStopRequest = value; }

    KESTRINE_PARAM_ACCESSOR(getCeilingHeightCalibrationRequest, ceilingHeightCalibrationRequest)
    void setCeilingHeightCalibrationRequest(bool value) { ceilingHeightCalibrationRequest = value; }
    KESTRINE_PARAM_ACCESSOR(getCalibrationHumanHeight, calibrationHumanHeight)
    void setCalibrationHumanHeight(float value) { calibrationHumanHeight = value; }
    KESTRINE_PARAM_ACCESSOR(getCeilingHeightCalibrationProgress, ceilingHeightCalibrationProgress)
    KESTRINE_PARAM_ACCESSOR(getCalibratedCeilingHeight, calibratedCeilingHeight)

private:
    bool PersonRecording = false;
    int pathMaxFrame = 0;
    bool TurboMode = false;
    bool MarkerDetectionMode = false;
    int AnalysisRWPointScale = 0;

    std::atomic<bool> liveViewOff{false};
    std::atomic<int> heatCaptureState{0};
    std::atomic<bool> ceilingHeightEstimationRequest{false};
    std::atomic<int> ceilingHeightEstimationProgress{0};
    mutable std::mutex realWorldPathLock;
    std::string realWorldPath;
    std::atomic<float> estimatedCeilingHeight{0.0f};
    std::atomic<bool> walkTestRequest{false};
    std::atomic<int> walkTestProgress{0};
    std::atomic<int> walkTestPointCount{0};
    std::atomic<bool> walkTestStopRequest{false};
    std::atomic<bool> ceilingHeightCalibrationRequest{false};
    std::atomic<float> calibrationHumanHeight{0.0f};
    std::atomic<int> ceilingHeightCalibrationProgress{0};
    std::atomic<float> calibratedCeilingHeight{0.0f};
};

}
