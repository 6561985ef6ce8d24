/*
 * Declares one device's environment group, which is both a parameter group and a holder of zone
 * lists through its two bases. Only the constructor is declared besides accessors, and every field
 * starts at zero, false or empty. Several accessors, such as getZone, getInLine, getFloorSpace and
 * getCrossQueueParent, name fields not declared in this class, so they resolve to inherited
 * members. QueueHeadZone holds integer points, while InLine3D and OutLine3D hold float points.
 */
#pragma once

#include <string>

#include "params/BasicParam.h"
#include "params/ZoneLists.h"

namespace sqlDatabase::ParamTableElement {

// The scene and counting set-up of one device: counting modes and switches,
// heights, staff, group and time-of-flight thresholds, the zones and lines
// drawn on the 160 x 120 configuration grid (floor lines in metres), the
// multiple-hypothesis tracker, queue counters and frame pacing.
class EnvironmentParam : public BasicParam, public ZoneLists {
public:
    EnvironmentParam();

    // The three accessor blocks follow the three field sections below in the same order; the
    // second block also covers the zones and lines that are not declared in this class.
    KESTRINE_PARAM_ACCESSOR(getMultipleLineCounting, MultipleLineCounting)
    KESTRINE_PARAM_ACCESSOR(getThreeDCounting, ThreeDCounting)
    KESTRINE_PARAM_ACCESSOR(getGroupCounting, GroupCounting)
    KESTRINE_PARAM_ACCESSOR(getStaffExclusion, StaffExclusion)
    KESTRINE_PARAM_ACCESSOR(getTofStaffExclusion, TofStaffExclusion)
    KESTRINE_PARAM_ACCESSOR(getDetectionMode, DetectionMode)
    KESTRINE_PARAM_ACCESSOR(getIszone, iszone)
    KESTRINE_PARAM_ACCESSOR(getQueueCounting, queueCounting)
    KESTRINE_PARAM_ACCESSOR(getStayExclusionTime, stayExclusionTime)
    KESTRINE_PARAM_ACCESSOR(getExclusionLineCounting, exclusionLineCounting)
    KESTRINE_PARAM_ACCESSOR(getExclusionCancelMode, exclusionCancelMode)
    KESTRINE_PARAM_ACCESSOR(getExclusionButtonTimeout, exclusionButtonTimeout)
    KESTRINE_PARAM_ACCESSOR(getAutoDetectCeilingHeight, autoDetectCeilingHeight)
    KESTRINE_PARAM_ACCESSOR(getAutoGenerateTrackingZone, autoGenerateTrackingZone)
    KESTRINE_PARAM_ACCESSOR(getDepthMapCheck, depthMapCheck)
    KESTRINE_PARAM_ACCESSOR(getLiveViewCheck, liveViewCheck)
    KESTRINE_PARAM_ACCESSOR(getXUTurn, xUTurn)
    KESTRINE_PARAM_ACCESSOR(getStartEndMode, startEndMode)
    KESTRINE_PARAM_ACCESSOR(getFrameCounted, frameCounted)
    KESTRINE_PARAM_ACCESSOR(getMaxMissingFrame, maxMissingFrame)
    KESTRINE_PARAM_ACCESSOR(getCeilingHeight, CeilingHeight)
    KESTRINE_PARAM_ACCESSOR(getActualCeilingHeight, actualCeilingHeight)
    KESTRINE_PARAM_ACCESSOR(getDetectedCeilingHeight, detectedCeilingHeight)
    KESTRINE_PARAM_ACCESSOR(getThreshold, threshold)
    KESTRINE_PARAM_ACCESSOR(getEnvironmentChangeDetection, environmentChangeDetection)
    KESTRINE_PARAM_ACCESSOR(getHumanDetectionTflite, humanDetectionTflite)
    KESTRINE_PARAM_ACCESSOR(getFloorDetection, floorDetection)
    KESTRINE_PARAM_ACCESSOR(getObjectDetection, objectDetection)
    KESTRINE_PARAM_ACCESSOR(getHumanMinHeight, HumanMinHeight)
    KESTRINE_PARAM_ACCESSOR(getHumanMaxHeight, HumanMaxHeight)
    KESTRINE_PARAM_ACCESSOR(getMinQueueHead, MinQueueHead)
    KESTRINE_PARAM_ACCESSOR(getQueueGap, QueueGap)
    KESTRINE_PARAM_ACCESSOR(getEnableLiveGaussian, enableLiveGaussian)
    KESTRINE_PARAM_ACCESSOR(getLiveGaussianValue, liveGaussianValue)

    KESTRINE_PARAM_ACCESSOR(getStaffExclusionThreshold, StaffExclusionThreshold)
    KESTRINE_PARAM_ACCESSOR(getGroupSpeedThreshold, GroupSpeedThreshold)
    KESTRINE_PARAM_ACCESSOR(getGroupDirectionAngleThreshold, GroupDirectionAngleThreshold)
    KESTRINE_PARAM_ACCESSOR(getGroupDistanceThreshold, GroupDistanceThreshold)
    KESTRINE_PARAM_ACCESSOR(getGroupEnterTimeThreshold, GroupEnterTimeThreshold)
    KESTRINE_PARAM_ACCESSOR(getGroupExitTimeThreshold, GroupExitTimeThreshold)
    KESTRINE_PARAM_ACCESSOR(getStaffExclusionTofThreshold, StaffExclusionTofThreshold)
    KESTRINE_PARAM_ACCESSOR(getTofDelayFrameMappingCycle, TofDelayFrameMappingCycle)
    KESTRINE_PARAM_ACCESSOR(getTofStaffMatchingMaxDistance, TofStaffMatchingMaxDistance)
    KESTRINE_PARAM_ACCESSOR(getTofStaffMinSignalValue, TofStaffMinSignalValue)
    KESTRINE_PARAM_ACCESSOR(getTofResolution, TofResolution)
    KESTRINE_PARAM_ACCESSOR(getStaffExclusionClassificationModel, StaffExclusionClassificationModel)
    KESTRINE_PARAM_ACCESSOR(getDemographicClassificationEnabled, DemographicClassificationEnabled)
    KESTRINE_PARAM_ACCESSOR(getValidTuningRegion, validTuningRegion)
    KESTRINE_PARAM_ACCESSOR(getCeilingHeightCalibrationZone, ceilingHeightCalibrationZone)
    KESTRINE_PARAM_ACCESSOR(getFloorSpace, FloorSpace)
    KESTRINE_PARAM_ACCESSOR(getFloorPointFloorSpace, FloorPointFloorSpace)
    KESTRINE_PARAM_ACCESSOR(getZone, Zone)
    KESTRINE_PARAM_ACCESSOR(getInLine, InLine)
    KESTRINE_PARAM_ACCESSOR(getInLine3D, InLine3D)
    KESTRINE_PARAM_ACCESSOR(getOutLine, OutLine)
    KESTRINE_PARAM_ACCESSOR(getOutLine3D, OutLine3D)
    KESTRINE_PARAM_ACCESSOR(getQueueCountingLine, QueueCountingLine)
    KESTRINE_PARAM_ACCESSOR(getExclusionLine, exclusionLine)
    KESTRINE_PARAM_ACCESSOR(getAreaCountingZone, AreaCountingZone)
    KESTRINE_PARAM_ACCESSOR(getStaffExclusionZone, StaffExclusionZone)
    KESTRINE_PARAM_ACCESSOR(getQueueCounterZone, QueueCounterZone)
    KESTRINE_PARAM_ACCESSOR(getQueueHeadZone, QueueHeadZone)
    KESTRINE_PARAM_ACCESSOR(getJPinkPatchExclusionZone, jPinkPatchExclusionZone)
    KESTRINE_PARAM_ACCESSOR(getTOFZone, TOFZone)
    KESTRINE_PARAM_ACCESSOR(getTOFZoneDisplay, TOFZoneDisplay)
    KESTRINE_PARAM_ACCESSOR(getExclusionTofZone, ExclusionTofZone)
    KESTRINE_PARAM_ACCESSOR(getMaxMissingFrameValidZone, maxMissingFrameValidZone)
    KESTRINE_PARAM_ACCESSOR(getHumanDetectionZone, humanDetectionZone)
    KESTRINE_PARAM_ACCESSOR(getUTurnZone, uTurnZone)
    KESTRINE_PARAM_ACCESSOR(getOccupancyZone, occupancyZone)
    KESTRINE_PARAM_ACCESSOR(getCrossQueueParent, CrossQueueParent)
    KESTRINE_PARAM_ACCESSOR(getCrossQueueChild, CrossQueueChild)
    KESTRINE_PARAM_ACCESSOR(getCrossTopLeftParent, CrossTopLeftParent)
    KESTRINE_PARAM_ACCESSOR(getCrossTopLeftChild, CrossTopLeftChild)

    KESTRINE_PARAM_ACCESSOR(getCrossRotParent, CrossRotParent)
    KESTRINE_PARAM_ACCESSOR(getCrossRotChild, CrossRotChild)
    KESTRINE_PARAM_ACCESSOR(getMhtPositionVarianceX, mhtPositionVarianceX)
    KESTRINE_PARAM_ACCESSOR(getMhtPositionVarianceY, mhtPositionVarianceY)
    KESTRINE_PARAM_ACCESSOR(getMhtProbDetect, mhtProbDetect)
    KESTRINE_PARAM_ACCESSOR(getMhtProbEnd, mhtProbEnd)
    KESTRINE_PARAM_ACCESSOR(getMhtMaxDepth, mhtMaxDepth)
    KESTRINE_PARAM_ACCESSOR(getMhtMaxGHypos, mhtMaxGHypos)
    KESTRINE_PARAM_ACCESSOR(getMhtMaxDistance1, mhtMaxDistance1)
    KESTRINE_PARAM_ACCESSOR(getCrossParentIp, crossParentIp)
    KESTRINE_PARAM_ACCESSOR(getCrossChildIp, crossChildIp)
    KESTRINE_PARAM_ACCESSOR(getAmqpQueueName, amqpQueueName)
    KESTRINE_PARAM_ACCESSOR(getRecommendedSettingsChangeReason, recommendedSettingsChangeReason)
    KESTRINE_PARAM_ACCESSOR(getEpsThreshQueue, epsThreshQueue)
    KESTRINE_PARAM_ACCESSOR(getQueueAreaEstimationThreshold, queueAreaEstimationThreshold)
    KESTRINE_PARAM_ACCESSOR(getQueueAreaEstimationMaxLimit, queueAreaEstimationMaxLimit)
    KESTRINE_PARAM_ACCESSOR(getQueueAreaTileSize, queueAreaTileSize)
    KESTRINE_PARAM_ACCESSOR(getQueueTileActivationThresh, queueTileActivationThresh)
    KESTRINE_PARAM_ACCESSOR(getQueueTileActivationCountMaxLimit, queueTileActivationCountMaxLimit)
    KESTRINE_PARAM_ACCESSOR(getQueueMode, QueueMode)
    KESTRINE_PARAM_ACCESSOR(getMinTrackPeriodForValidOccupancyCount, MinTrackPeriodForValidOccupancyCount)
    KESTRINE_PARAM_ACCESSOR(getPeriodicImageSnapshotIntervalSeconds, PeriodicImageSnapshotIntervalSeconds)
    KESTRINE_PARAM_ACCESSOR(getEnableAreaCountingWithHeatDwell, EnableAreaCountingWithHeatDwell)
    KESTRINE_PARAM_ACCESSOR(getStereoImageAnalyzeBaseDelay, StereoImageAnalyzeBaseDelay)
    KESTRINE_PARAM_ACCESSOR(getStereoImageAnalyzeDelayToQueueSizeRate, StereoImageAnalyzeDelayToQueueSizeRate)

private:
    // Counting modes and switches, heights, queue head and gap, live smoothing.
    bool MultipleLineCounting = false;
    bool ThreeDCounting = false;
    bool GroupCounting = false;
    bool StaffExclusion = false;
    bool TofStaffExclusion = false;
    // DetectionMode, queueCounting and humanDetectionTflite are ints rather than bools, so unlike
    // the switches around them they can hold values other than 0 and 1.
    int DetectionMode = 0;
    bool iszone = false;
    int queueCounting = 0;
    int stayExclusionTime = 0;
    bool exclusionLineCounting = false;
    bool exclusionCancelMode = false;
    // A float, unlike the integer stayExclusionTime above, so this timeout can hold a fraction.
    float exclusionButtonTimeout = 0;
    bool autoDetectCeilingHeight = false;
    bool autoGenerateTrackingZone = false;
    bool depthMapCheck = false;
    bool liveViewCheck = false;
    bool xUTurn = false;
    bool startEndMode = false;
    float frameCounted = 0;
    // maxMissingFrame is an int, while frameCounted just above is a float.
    int maxMissingFrame = 0;
    // Three ceiling heights are kept apart: CeilingHeight, actualCeilingHeight and
    // detectedCeilingHeight. Each has its own accessor, and none is derived from another in this
    // class.
    float CeilingHeight = 0;
    float actualCeilingHeight = 0;
    float detectedCeilingHeight = 0;
    float threshold = 0;
    bool environmentChangeDetection = false;
    int humanDetectionTflite = 0;
    bool floorDetection = false;
    bool objectDetection = false;
    // HumanMinHeight and HumanMaxHeight are stored independently; the class does not order them.
    float HumanMinHeight = 0;
    float HumanMaxHeight = 0;
    int MinQueueHead = 0;
    float QueueGap = 0;
    // A switch paired with the integer value in liveGaussianValue; the value is kept whether or
    // not the switch is on.
    bool enableLiveGaussian = false;
    int liveGaussianValue = 0;

    // Staff, group and time-of-flight thresholds, zones and lines.
    float StaffExclusionThreshold = 0;
    // The five group thresholds are separate floats read through their own accessors; the class
    // does not combine them.
    float GroupSpeedThreshold = 0;
    float GroupDirectionAngleThreshold = 0;
    float GroupDistanceThreshold = 0;
    float GroupEnterTimeThreshold = 0;
    float GroupExitTimeThreshold = 0;
    // The time-of-flight settings from here to TofResolution are all integers.
    int StaffExclusionTofThreshold = 0;
    int TofDelayFrameMappingCycle = 0;
    int TofStaffMatchingMaxDistance = 0;
    int TofStaffMinSignalValue = 0;
    int TofResolution = 0;
    // Starts as an empty string until a value is loaded.
    std::string StaffExclusionClassificationModel;
    bool DemographicClassificationEnabled = false;
    // InLine3D and OutLine3D hold float points and are declared here, while InLine and OutLine are
    // reached through a base.
    FloatPointList InLine3D;
    FloatPointList OutLine3D;
    // The only integer point list declared in this class; the other zones come from a base.
    PointList QueueHeadZone;

    // Cross-device queue link, tracker, queue and timing settings.
    float CrossRotParent = 0;
    // CrossRotParent and CrossRotChild are floats, while the matching addresses crossParentIp and
    // crossChildIp are strings further down.
    float CrossRotChild = 0;
    // The tracker's two position variances are kept per axis, X here and Y next.
    float mhtPositionVarianceX = 0;
    float mhtPositionVarianceY = 0;
    float mhtProbDetect = 0;
    float mhtProbEnd = 0;
    // mhtMaxDepth and mhtMaxGHypos are integer limits, while mhtMaxDistance1 is a float.
    int mhtMaxDepth = 0;
    int mhtMaxGHypos = 0;
    float mhtMaxDistance1 = 0;
    // The four strings from here start empty.
    std::string crossParentIp;
    std::string crossChildIp;
    std::string amqpQueueName;
    std::string recommendedSettingsChangeReason;
    // epsThreshQueue is the only float among the queue-area settings; the rest are integers.
    float epsThreshQueue = 0;
    int queueAreaEstimationThreshold = 0;
    int queueAreaEstimationMaxLimit = 0;
    int queueAreaTileSize = 0;
    int queueTileActivationThresh = 0;
    int queueTileActivationCountMaxLimit = 0;
    // An int, so it can select among more than two modes.
    int QueueMode = 0;
    float MinTrackPeriodForValidOccupancyCount = 0;
    int PeriodicImageSnapshotIntervalSeconds = 0;
    bool EnableAreaCountingWithHeatDwell = false;
    // StereoImageAnalyzeBaseDelay and StereoImageAnalyzeDelayToQueueSizeRate are integers, so the
    // rate cannot hold a fraction.
    int StereoImageAnalyzeBaseDelay = 0;
    int StereoImageAnalyzeDelayToQueueSizeRate = 0;
};

}
