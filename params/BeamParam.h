#pragma once

#include <opencv2/core.hpp>

#include "params/BasicParam.h"

namespace sqlDatabase::ParamTableElement {

// The beam counter: two image rectangles, their change histories and
// thresholds, the share of changed pixels that triggers a beam and the limits
// of the counter's lists. No range applies to any of them.
class BeamParam : public BasicParam {
public:
    BeamParam();

    KESTRINE_PARAM_ACCESSOR(getDrawBeamFlag, drawBeamFlag)
    KESTRINE_PARAM_ACCESSOR(getDeltaDequeBeamOne, deltaDequeBeamOne)
    KESTRINE_PARAM_ACCESSOR(getDeltaDequeBeamTwo, deltaDequeBeamTwo)
    KESTRINE_PARAM_ACCESSOR(getCountListSizeLimit, countListSizeLimit)
    KESTRINE_PARAM_ACCESSOR(getOutListSizeLimit, outListSizeLimit)
    KESTRINE_PARAM_ACCESSOR(getDeltaBeamOneThreshold, deltaBeamOneThreshold)
    KESTRINE_PARAM_ACCESSOR(getDeltaBeamTwoThreshold, deltaBeamTwoThreshold)
    KESTRINE_PARAM_ACCESSOR(getPercentageBeamOnePixelThreshold, percentageBeamOnePixelThreshold)
    KESTRINE_PARAM_ACCESSOR(getPercentageBeamTwoPixelThreshold, percentageBeamTwoPixelThreshold)
    KESTRINE_PARAM_ACCESSOR(getBeamZone1, BeamZone1)
    KESTRINE_PARAM_ACCESSOR(getBeamZone2, BeamZone2)

private:
    bool drawBeamFlag = false;
    int deltaDequeBeamOne = 0;
    int deltaDequeBeamTwo = 0;
    int countListSizeLimit = 0;
    int outListSizeLimit = 0;
    float deltaBeamOneThreshold = 0;
    float deltaBeamTwoThreshold = 0;
    float percentageBeamOnePixelThreshold = 0;
    float percentageBeamTwoPixelThreshold = 0;
    cv::Rect BeamZone1;
    cv::Rect BeamZone2;
};

}
