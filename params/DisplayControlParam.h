#pragma once

#include <atomic>

#include "params/BasicParam.h"

namespace sqlDatabase::ParamTableElement {

// What the live views show. Three switches write through to the `param`
// table when set; the calibration-zone display flag lives in memory only.
class DisplayControlParam : public BasicParam {
public:
    DisplayControlParam();

    // The base update; the load-complete flag then says whether this value
    // completed the group.
    int update(const char* name, const char* value) override;

    KESTRINE_PARAM_ACCESSOR(getPrivacyMode, PrivacyMode)
    KESTRINE_PARAM_ACCESSOR(getDMapAdvance, dMapAdvance)
    KESTRINE_PARAM_ACCESSOR(getLiveviewSmooth, LiveviewSmooth)
    KESTRINE_PARAM_ACCESSOR(getFootPointDisplay, FootPointDisplay)
    KESTRINE_PARAM_ACCESSOR(getPinkPatchDrawLive, PinkPatchDrawLive)
    KESTRINE_PARAM_ACCESSOR(getShowValidRegion, showValidRegion)
    KESTRINE_PARAM_ACCESSOR(getShowCeilingHeightCalibrationZone, showCeilingHeightCalibrationZone)
    KESTRINE_PARAM_ACCESSOR(getLoadComplete, loadComplete)

    // Set the field and store it in its row.
    void setLiveviewSmooth(bool value);
    void setFootPointDisplay(bool value);
    void setShowValidRegion(bool value);
    // In memory only.
    void setShowCeilingHeightCalibrationZone(bool value) { showCeilingHeightCalibrationZone = value; }

private:
    int PrivacyMode = 0;
    int dMapAdvance = 0;
    bool LiveviewSmooth = false;
    bool FootPointDisplay = false;
    bool PinkPatchDrawLive = false;
    bool showValidRegion = false;

    std::atomic<bool> showCeilingHeightCalibrationZone{false};
    bool loadComplete = false;
};

}
