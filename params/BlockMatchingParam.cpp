/*
 * Builds the block-matching group by declaring one row per setting: the row name, the field it
 * fills, the check that accepts a value and the default text. Everything else the group does comes
 * from BasicParam.
 */
#include "params/BlockMatchingParam.h"

namespace sqlDatabase::ParamTableElement {

using namespace checks;

BlockMatchingParam::BlockMatchingParam()
{
    // Every default text lies inside its own check. For example, Disparity defaults to 16, the
    // bottom of range(16, 64), and the three odd-checked sizes default to 7, 11 and 13. Rows
    // checked with any() get no bounds in this table. range(0.1, 3) is the only fractional bound,
    // and it feeds the float WLSSigmaColor.
    declare({
        // name                        field                       accepted            default
        {"idealSetting",               idealSetting,               range(0, 1),        "1"},
        {"SGBMMode",                   SGBMMode,                   range(0, 4),        "0"},
        {"SGBMSADWindow",              SGBMSADWindow,              odd(5, 255),        "7"},
        {"Disparity",                  Disparity,                  range(16, 64),      "16"},
        {"minDisparity",               minDisparity,               range(0, 16),       "0"},
        {"uniquenessRatio",            uniquenessRatio,            range(0, 100),      "1"},
        {"preFilterCap",               preFilterCap,               any(),              "63"},
        {"speckleWindowSize",          speckleWindowSize,          any(),              "100"},
        {"speckleRange",               speckleRange,               range(0, 50),       "32"},
        {"disp12MaxDiff",              disp12MaxDiff,              any(),              "1"},
        {"textureThreshold",           textureThreshold,           any(),              "10"},
        {"WLSFilterEnable",            WLSFilterEnable,            range(0, 1),        "0"},
        {"WLSLambda",                  WLSLambda,                  range(100, 10000),  "8000"},
        {"WLSSigmaColor",              WLSSigmaColor,              range(0.1, 3),      "0.5"},
        {"Gaussian",                   Gaussian,                   odd(5, 255),        "11"},
        {"PatchBlobNa",                PatchBlobNa,                any(),              "0"},
        {"MedianBlurEnable",           MedianBlurEnable,           range(0, 1),        "0"},
        {"MedianBlur",                 MedianBlur,                 odd(5, 255),        "13"},
        {"QPrincipalPointCorrection",  QPrincipalPointCorrection,  range(0, 1),        "0"},
    });
}

}
