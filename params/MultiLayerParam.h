#pragma once

#include "params/BasicParam.h"

namespace sqlDatabase::ParamTableElement {

// Background subtraction of the 2-D analysis: the morphology program run
// after it (opcodes e erode, d dilate, each with a count), the smallest blob
// kept, and the model choice.
class MultiLayerParam : public BasicParam {
public:
    MultiLayerParam();

    KESTRINE_PARAM_ACCESSOR(getBackgroundMorph, BackgroundMorph)
    KESTRINE_PARAM_ACCESSOR(getBackgroundBlobMinSize, BackgroundBlobMinSize)
    KESTRINE_PARAM_ACCESSOR(getBackgroundEnable, BackgroundEnable)
    KESTRINE_PARAM_ACCESSOR(getBackgroundType, BackgroundType)

private:
    OpCodeList BackgroundMorph;
    int BackgroundBlobMinSize = 0;
    int BackgroundEnable = 0;
    int BackgroundType = 0;
};

}
