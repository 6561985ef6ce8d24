/*
 * Declares the rows of the persistent depth-noise group. Each row ties a `param` row name to the
 * field it fills, its accepted values and its default text. The trigger and rate rows bind to
 * fields inside the two TriggerSetting blocks through their accessors. Because ParamTuple takes
 * its field as a reference, those accessors must yield lvalues here. The rows without "2d" fill
 * the depth block; the "2d" rows fill the 2-D block.
 */
#include "params/PinkPatchParam.h"

namespace sqlDatabase::ParamTableElement {

using namespace checks;

PinkPatchParam::PinkPatchParam()
{
    // Defaults are written in stored-text form, for example "0.25" for the depth decay rate and
    // "0.5" for the 2-D one.
    declare({
        // name                              field                                  accepted             default
        {"PinkPatch",                        PinkPatch,                             range(0, 1),         "0"},
        {"PinkPatchMode",                    PinkPatchMode,                         any(),               "0"},
        {"PinkPatchStep",                    PinkPatchStep,                         range(0.001, 0.35),  "0.05"},
        {"PinkPatchSaveFramePeriodMinute",   PinkPatchSaveFramePeriodMinute,        range(1, 10),        "3"},
        {"PinkPatchUpperTrigger",            triggerSettingDepth.getUpperTrigger(), range(1, 30),        "5"},
        {"PinkPatchLowerTrigger",            triggerSettingDepth.getLowerTrigger(), range(0.5, 29.5),    "3.5"},
        {"PinkPatchGrowthRate",              triggerSettingDepth.getGrowthRate(),   range(1, 600),       "1"},
        {"PinkPatchDecayRate",               triggerSettingDepth.getDecayRate(),    range(0.25, 5),      "0.25"},
        {"PinkPatch2dUpperTrigger",          triggerSetting2D.getUpperTrigger(),    range(1, 30),        "5"},
        {"PinkPatch2dLowerTrigger",          triggerSetting2D.getLowerTrigger(),    range(0.5, 29.5),    "3.5"},
        {"PinkPatch2dGrowthRate",            triggerSetting2D.getGrowthRate(),      range(1, 5),         "1"},
        {"PinkPatch2dDecayRate",             triggerSetting2D.getDecayRate(),       range(0.25, 5),      "0.5"},
    });
}

}
