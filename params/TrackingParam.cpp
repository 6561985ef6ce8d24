/*
 * Declares the tracking group's rows, binding each name either to a plain field or to one value
 * inside the 2-D or 3-D track setting, with its accepted values and default text.
 */
#include "params/TrackingParam.h"

namespace sqlDatabase::ParamTableElement {

using namespace checks;

TrackingParam::TrackingParam()
{
    // Names map into the two blocks by slot, not by name: LegacySpeed fills the 2-D speed, speed
    // fills the 3-D speed, and BlobMinSize fills the 3-D sensitivity. The 3-D morphy has no row,
    // so it keeps its initial value. The 2-D bounds go up to 50, while the 3-D ones stop at 0.8 or
    // 1. LegacyTracking accepts any value, while the other switches accept only 0 or 1.
    declare({
        // name                                       field                                      accepted       default
        {"TrackPeriodFilter",                         TrackPeriodFilter,                         range(0, 1),   "1"},
        {"LegacyTracking",                            LegacyTracking,                            any(),         "0"},
        {"CrowdedMode",                               CrowdedMode,                               range(0, 1),   "0"},
        {"LegacySpeed",                               trackSetting2D.getSpeed(),                 range(1, 30),  "18"},
        {"speed",                                     trackSetting3D.getSpeed(),                 range(1, 20),  "10"},
        {"ShoulderWidth",                             trackSetting2D.getShoulderWidth(),         range(0, 50),  "20"},
        {"ShoulderWidth3D",                           trackSetting3D.getShoulderWidth(),         range(0, 0.8), "0.8"},
        {"Morphy",                                    trackSetting2D.getMorphy(),                range(10, 40), "15"},
        {"Sensitivity",                               trackSetting2D.getSensitivity(),           range(0, 50),  "10"},
        {"BlobMinSize",                               trackSetting3D.getSensitivity(),           range(0, 0.8), "0.01"},
        {"MinDistance2D",                             trackSetting2D.getMinDistance(),           range(0, 5),   "5"},
        {"MinDistance3D",                             trackSetting3D.getMinDistance(),           range(0, 1),   "0.5"},
        {"SmoothnessFilterStrength",                  SmoothnessFilterStrength,                  range(0, 4),   "2"},
        {"ThreeDDetectionPointLocationFilterZone",    ThreeDDetectionPointLocationFilterZone,    any(),         ""},
        {"FacilityManagement",                        FacilityManagement,                        range(0, 1),   "0"},
    });
}

}
