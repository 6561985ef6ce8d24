#pragma once

#include "params/BasicParam.h"

namespace sqlDatabase::ParamTableElement {

// Choice of tracker, the depth detector's filters, and two blocks of
// tracking settings: one for tracking in the image (2-D, pixels) and one for
// tracking on the floor (3-D, metres).
class TrackingParam : public BasicParam {
public:
    // Five tracking values; the ideal and scaled settings hold the same record.
    class TrackSetting {
    public:
        TrackSetting() = default;
        TrackSetting(int speed, float shoulderWidth, float morphy, float sensitivity, float minDistance)
            : speed(speed), shoulderWidth(shoulderWidth), morphy(morphy), sensitivity(sensitivity),
              minDistance(minDistance)
        {
        }

        KESTRINE_PARAM_ACCESSOR(getSpeed, speed)
        KESTRINE_PARAM_ACCESSOR(getShoulderWidth, shoulderWidth)
        KESTRINE_PARAM_ACCESSOR(getMorphy, morphy)
        KESTRINE_PARAM_ACCESSOR(getSensitivity, sensitivity)
        KESTRINE_PARAM_ACCESSOR(getMinDistance, minDistance)

    private:
        int speed = 0;
        float shoulderWidth = 0;
        float morphy = 0;
        float sensitivity = 0;
        float minDistance = 0;
    };

    TrackingParam();

    KESTRINE_PARAM_ACCESSOR(getLegacyTracking, LegacyTracking)
    KESTRINE_PARAM_ACCESSOR(getCrowdedMode, CrowdedMode)
    KESTRINE_PARAM_ACCESSOR(getTrackSetting2D, trackSetting2D)
    TrackSetting getTrackSetting3D() const { return trackSetting3D; }
    KESTRINE_PARAM_ACCESSOR(getTrackPeriodFilter, TrackPeriodFilter)
    KESTRINE_PARAM_ACCESSOR(getSmoothnessFilterStrength, SmoothnessFilterStrength)
    KESTRINE_PARAM_ACCESSOR(getThreeDDetectionPointLocationFilterZone, ThreeDDetectionPointLocationFilterZone)
    KESTRINE_PARAM_ACCESSOR(getFacilityManagement, FacilityManagement)

    // The block rows by their row names.
    KESTRINE_PARAM_ACCESSOR(getLegacySpeed, trackSetting2D.getSpeed())
    KESTRINE_PARAM_ACCESSOR(getSpeed, trackSetting3D.getSpeed())
    KESTRINE_PARAM_ACCESSOR(getShoulderWidth, trackSetting2D.getShoulderWidth())
    KESTRINE_PARAM_ACCESSOR(getShoulderWidth3D, trackSetting3D.getShoulderWidth())
    KESTRINE_PARAM_ACCESSOR(getMorphy, trackSetting2D.getMorphy())
    KESTRINE_PARAM_ACCESSOR(getSensitivity, trackSetting2D.getSensitivity())
    KESTRINE_PARAM_ACCESSOR(getBlobMinSize, trackSetting3D.getSensitivity())
    KESTRINE_PARAM_ACCESSOR(getMinDistance2D, trackSetting2D.getMinDistance())
    KESTRINE_PARAM_ACCESSOR(getMinDistance3D, trackSetting3D.getMinDistance())

private:
    int LegacyTracking = 0;
    bool CrowdedMode = false;
    TrackSetting trackSetting2D;
    // Its morphy (1) has no row.
    TrackSetting trackSetting3D{0, 0, 1, 0, 0};
    bool TrackPeriodFilter = false;
    int SmoothnessFilterStrength = 0;
    FloatPointList ThreeDDetectionPointLocationFilterZone;
    bool FacilityManagement = false;
};

}
