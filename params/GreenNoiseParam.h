/*
 * Holds the green-noise switch, threshold, growth rate and maintain rate as private fields that
 * the constructor registers with their checks and defaults; only getters are declared for them.
 */
#pragma once

#include "params/BasicParam.h"

namespace sqlDatabase::ParamTableElement {

// Settings of the learnt green-noise map.
class GreenNoiseParam : public BasicParam {
public:
    GreenNoiseParam();

    KESTRINE_PARAM_ACCESSOR(getGreenNoise, GreenNoise)
    KESTRINE_PARAM_ACCESSOR(getGreenNoiseThresh, GreenNoiseThresh)
    KESTRINE_PARAM_ACCESSOR(getGreenNoiseGrowthRate, GreenNoiseGrowthRate)
    KESTRINE_PARAM_ACCESSOR(getGreenNoiseMaintainRate, GreenNoiseMaintainRate)

private:
    bool GreenNoise = false;
    float GreenNoiseThresh = 0;
    float GreenNoiseGrowthRate = 0;
    float GreenNoiseMaintainRate = 0;
};

}
