/*
 * Declares the beam counter's eleven rows with their defaults. Only drawBeamFlag has a range check
 * (0 to 1), and every other row accepts any value.
 */
#include "params/BeamParam.h"

namespace sqlDatabase::ParamTableElement {

using namespace checks;

BeamParam::BeamParam()
{
    // The defaults are parsed here, at construction. For example, BeamZone1 starts at x 50, y 50,
    // width 80 and height 20, and each float threshold such as "0.2" is parsed by std::stof.
    declare({
        // name                               field                              accepted       default (x,y,w,h)
        {"drawBeamFlag",                      drawBeamFlag,                      range(0, 1),   "0"},
        {"deltaDequeBeamOne",                 deltaDequeBeamOne,                 any(),         "10"},
        {"deltaDequeBeamTwo",                 deltaDequeBeamTwo,                 any(),         "10"},
        {"deltaBeamOneThreshold",             deltaBeamOneThreshold,             any(),         "10"},
        {"deltaBeamTwoThreshold",             deltaBeamTwoThreshold,             any(),         "10"},
        {"countListSizeLimit",                countListSizeLimit,                any(),         "50"},
        {"outListSizeLimit",                  outListSizeLimit,                  any(),         "50"},
        {"percentageBeamOnePixelThreshold",   percentageBeamOnePixelThreshold,   any(),         "0.2"},
        {"percentageBeamTwoPixelThreshold",   percentageBeamTwoPixelThreshold,   any(),         "0.2"},
        {"BeamZone1",                         BeamZone1,                         any(),         "50,50,80,20"},
        {"BeamZone2",                         BeamZone2,                         any(),         "50,30,80,20"},
    });
}

}
