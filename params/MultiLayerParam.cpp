/*
 * Registers the four background-subtraction values with their checks and defaults; only the blob
 * minimum size has a numeric range, 0 to 100, and the morphology program defaults to five erodes
 * then one dilate.
 */
#include "params/MultiLayerParam.h"

namespace sqlDatabase::ParamTableElement {

using namespace checks;

MultiLayerParam::MultiLayerParam()
{
    declare({
        // name                     field                    accepted        default
        {"BackgroundMorph",         BackgroundMorph,         none(),         "e,5|d,1"},
        {"BackgroundBlobMinSize",   BackgroundBlobMinSize,   range(0, 100),  "50"},
        {"BackgroundEnable",        BackgroundEnable,        any(),          "0"},
        {"BackgroundType",          BackgroundType,          any(),          "0"},
    });
}

}
