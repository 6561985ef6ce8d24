/*
 * Copies the trackers' settings from the tracking, environment and green-noise parameter groups
 * into a fresh TrackerSettings, one getter per field.
 */
#include "tracking/TrackerSettingsFromParams.h"

#include "params/EnvironmentParam.h"
#include "params/GreenNoiseParam.h"
#include "params/TrackingParam.h"

namespace tckPpl {

TrackerSettings readTrackerSettings(const sqlDatabase::ParamTableElement::EnvironmentParam& environment,
                                    const sqlDatabase::ParamTableElement::TrackingParam& tracking,
                                    const sqlDatabase::ParamTableElement::GreenNoiseParam& greenNoise)
{
    // Fields not assigned below keep their defaults: empty maxMissingFrameValidZone, floorSpace
    // and areaCountingZone, zoneCount and firstQueueHeadZonePoints of 0, and scale 1, for the
    // caller to fill.
    TrackerSettings settings;
    settings.legacyTracking = tracking.getLegacyTracking();
    settings.crowdedMode = tracking.getCrowdedMode();
    settings.speed = tracking.getSpeed();
    settings.minDistance3D = tracking.getMinDistance3D();
    settings.multipleLineCounting = environment.getMultipleLineCounting();
    settings.queueCounting = environment.getQueueCounting();
    settings.detectionMode = environment.getDetectionMode();
    settings.humanDetectionTflite = environment.getHumanDetectionTflite();
    settings.staffExclusion = environment.getStaffExclusion();
    settings.staffExclusionThreshold = environment.getStaffExclusionThreshold();
    settings.exclusionButtonTimeout = environment.getExclusionButtonTimeout();
    settings.maxMissingFrame = environment.getMaxMissingFrame();
    settings.mhtPositionVarianceX = environment.getMhtPositionVarianceX();
    settings.mhtPositionVarianceY = environment.getMhtPositionVarianceY();
    settings.mhtProbDetect = environment.getMhtProbDetect();
    settings.mhtProbEnd = environment.getMhtProbEnd();
    settings.mhtMaxDepth = environment.getMhtMaxDepth();
    settings.mhtMaxGHypos = environment.getMhtMaxGHypos();
    settings.ceilingHeight = environment.getCeilingHeight();
    settings.stayExclusionTime = environment.getStayExclusionTime();
    settings.minQueueHead = environment.getMinQueueHead();
    // The floor space is stored as read, on the configuration grid; the scaled floorSpace and the
    // scale factor stay at their defaults here.
    settings.floorSpaceGrid = environment.getFloorSpace();
    settings.legacySpeed = tracking.getLegacySpeed();
    settings.minDistance2D = tracking.getMinDistance2D();
    settings.morphy = tracking.getMorphy();
    settings.greenNoise = greenNoise.getGreenNoise();
    settings.greenNoiseThresh = greenNoise.getGreenNoiseThresh();
    return settings;
}

}
