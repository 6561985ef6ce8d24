/*
 * Registers the four green-noise values with their accepted ranges and textual defaults; the
 * switch defaults to on, and the maintain rate must stay between 0.991 and 0.999.
 */
#include "params/GreenNoiseParam.h"

namespace sqlDatabase::ParamTableElement {

using namespace checks;

GreenNoiseParam::GreenNoiseParam()
{
    declare({
        // name                     field                    accepted              default
        {"GreenNoise",              GreenNoise,              range(0, 1),          "1"},
        {"GreenNoiseThresh",        GreenNoiseThresh,        range(0.1, 0.9),      "0.5"},
        {"GreenNoiseGrowthRate",    GreenNoiseGrowthRate,    range(0.01, 0.09),    "0.05"},
        {"GreenNoiseMaintainRate",  GreenNoiseMaintainRate,  range(0.991, 0.999),  "0.995"},
    });
}

}
