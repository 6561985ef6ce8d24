/*
 * Holds the settings of the persistent depth-noise map. It has four top-level fields and two
 * TriggerSetting blocks, one for the depth pipeline and one for the 2-D pipeline. The constructor
 * in the .cpp binds every field, including each block's four values, to a `param` row.
 */
#pragma once

#include "params/BasicParam.h"

namespace sqlDatabase::ParamTableElement {

// Settings of the persistent depth-noise map, with one block of triggers and
// rates for the depth pipeline and one for the 2-D pipeline.
class PinkPatchParam : public BasicParam {
public:
    // Four float values per pipeline, all 0 until a load or the declared defaults fill them.
    class TriggerSetting {
    public:
        TriggerSetting() = default;
        TriggerSetting(float upperTrigger, float lowerTrigger, float growthRate, float decayRate)
            : upperTrigger(upperTrigger), lowerTrigger(lowerTrigger), growthRate(growthRate), decayRate(decayRate)
        {
        }

        // The constructor binds rows through these accessors, so they must expose the fields
        // themselves rather than copies.
        KESTRINE_PARAM_ACCESSOR(getUpperTrigger, upperTrigger)
        KESTRINE_PARAM_ACCESSOR(getLowerTrigger, lowerTrigger)
        KESTRINE_PARAM_ACCESSOR(getGrowthRate, growthRate)
        KESTRINE_PARAM_ACCESSOR(getDecayRate, decayRate)

    private:
        float upperTrigger = 0;
        float lowerTrigger = 0;
        float growthRate = 0;
        float decayRate = 0;
    };

    PinkPatchParam();

    KESTRINE_PARAM_ACCESSOR(getPinkPatch, PinkPatch)
    KESTRINE_PARAM_ACCESSOR(getPinkPatchMode, PinkPatchMode)
    KESTRINE_PARAM_ACCESSOR(getPinkPatchStep, PinkPatchStep)
    KESTRINE_PARAM_ACCESSOR(getPinkPatchSaveFramePeriodMinute, PinkPatchSaveFramePeriodMinute)
    KESTRINE_PARAM_ACCESSOR(getTriggerSetting2D, triggerSetting2D)
    KESTRINE_PARAM_ACCESSOR(getTriggerSettingDepth, triggerSettingDepth)

    // The block rows by their row names.
    KESTRINE_PARAM_ACCESSOR(getPinkPatchUpperTrigger, triggerSettingDepth.getUpperTrigger())
    KESTRINE_PARAM_ACCESSOR(getPinkPatchLowerTrigger, triggerSettingDepth.getLowerTrigger())
    KESTRINE_PARAM_ACCESSOR(getPinkPatchGrowthRate, triggerSettingDepth.getGrowthRate())
    KESTRINE_PARAM_ACCESSOR(getPinkPatchDecayRate, triggerSettingDepth.getDecayRate())
    KESTRINE_PARAM_ACCESSOR(getPinkPatch2dUpperTrigger, triggerSetting2D.getUpperTrigger())
    KESTRINE_PARAM_ACCESSOR(getPinkPatch2dLowerTrigger, triggerSetting2D.getLowerTrigger())
    KESTRINE_PARAM_ACCESSOR(getPinkPatch2dGrowthRate, triggerSetting2D.getGrowthRate())
    KESTRINE_PARAM_ACCESSOR(getPinkPatch2dDecayRate, triggerSetting2D.getDecayRate())

private:
    bool PinkPatch = false;
    int PinkPatchMode = 0;
    // PinkPatchStep is declared in range 0.001 to 0.35 with a default of 0.05.
    float PinkPatchStep = 0;
    float PinkPatchSaveFramePeriodMinute = 0;
    // Filled by the PinkPatch2d rows.
    TriggerSetting triggerSetting2D;
    // Filled by the PinkPatch trigger and rate rows that have no "2d" in their name.
    TriggerSetting triggerSettingDepth;
};

}
