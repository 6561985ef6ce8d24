/*
 * Checks each parameter group against a fixed catalogue of 202 rows: row order, value kind,
 * accepted-value checks and default text. It also checks how stored texts are accepted or rejected
 * at and beyond each bound. Group objects come from the factory map and are built fresh for each
 * case, so an update in one case never leaks into the next. The later tests run ParamGroupLoader
 * against a temporary database: a first load that fills missing rows, a reload, hostile stored
 * names and values, and which Facility fields survive a load or copyValuesFrom. Console output
 * captured by the fixture is compared as exact text, so the wording and order of warnings are part
 * of what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "params/BeamParam.h"
#include "params/BlockMatchingParam.h"
#include "params/CalibrationParam.h"
#include "params/CameraParam.h"
#include "params/DisplayControlParam.h"
#include "params/EnvironmentParam.h"
#include "params/FacilityParam.h"
#include "params/GreenNoiseParam.h"
#include "params/MultiLayerParam.h"
#include "params/ParamGroupLoader.h"
#include "params/PinkPatchParam.h"
#include "params/RecordingParam.h"
#include "params/TrackingParam.h"
#include "tests/support/ConsoleFixture.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using namespace sqlDatabase::ParamTableElement;

namespace {

// The parameter catalogue as the device's documentation lists it: group,
// name, kind, accepted values ("lo..hi", "odd lo..hi", "any", "grid" for
// x 0..159 and y 0..119, "none") and the default as stored text.
struct CatalogueRow {
    // Group key into factories(); GroupsDeclareTheCatalogueRowsInOrder compares rows of one group
    // in the order they appear in this array.
    const char* group;
    // Row name as passed to update and findTuple; the loader's warnings and db.values also use it.
    const char* name;
    // Kind word, mapped to a kind code through kindCodes; boundarySamples and changedValue also
    // branch on it.
    const char* kind;
    // Accepted-values text, turned into checks by expectedChecks; its bounds also drive
    // boundarySamples.
    const char* accepted;
    // Expected output of formatField on a freshly built group, and the text a first load inserts
    // for a missing row.
    const char* defaultText;
};

// The test at 564 asserts there are exactly 202 rows, so adding or removing a row here means
// updating that count.
const CatalogueRow catalogue[] = {
    {"Facility", "PersonRecording", "bool", "0..1", "0"},
    {"Facility", "pathMaxFrame", "int", "0..15", "5"},
    {"Facility", "TurboMode", "bool", "0..1", "0"},
    {"Facility", "MarkerDetectionMode", "bool", "0..1", "0"},
    {"Facility", "AnalysisRWPointScale", "int", "1..6", "4"},

    {"Environment", "MultipleLineCounting", "bool", "0..1", "0"},
    {"Environment", "ThreeDCounting", "bool", "0..1", "0"},
    {"Environment", "GroupCounting", "bool", "0..1", "0"},
    {"Environment", "StaffExclusion", "bool", "0..1", "0"},
    {"Environment", "TofStaffExclusion", "bool", "0..1", "0"},
    {"Environment", "DetectionMode", "int", "any", "0"},
    {"Environment", "iszone", "bool", "0..1", "0"},
    {"Environment", "queueCounting", "int", "0..4", "0"},
    {"Environment", "stayExclusionTime", "int", "5..360", "10"},
    {"Environment", "exclusionLineCounting", "bool", "0..1", "0"},
    {"Environment", "exclusionCancelMode", "bool", "0..1", "0"},
    {"Environment", "exclusionButtonTimeout", "float", "0..15", "10"},
    {"Environment", "autoDetectCeilingHeight", "bool", "0..1", "0"},
    {"Environment", "autoGenerateTrackingZone", "bool", "0..1", "0"},
    {"Environment", "depthMapCheck", "bool", "0..1", "0"},
    {"Environment", "liveViewCheck", "bool", "0..1", "0"},
    {"Environment", "xUTurn", "bool", "0..1", "0"},
    {"Environment", "startEndMode", "bool", "0..1", "0"},
    {"Environment", "frameCounted", "float", "0..180", "10"},
    {"Environment", "maxMissingFrame", "int", "0..50", "0"},
    {"Environment", "CeilingHeight", "float", "2..35", "3"},
    {"Environment", "actualCeilingHeight", "float", "2..20", "3"},
    {"Environment", "detectedCeilingHeight", "float", "2..35", "3"},
    {"Environment", "threshold", "float", "0.3..1.5", "1"},
    {"Environment", "environmentChangeDetection", "bool", "0..1", "1"},
    {"Environment", "humanDetectionTflite", "int", "0..2", "1"},
    {"Environment", "floorDetection", "bool", "0..1", "1"},
    {"Environment", "objectDetection", "bool", "0..1", "1"},
    {"Environment", "HumanMinHeight", "float", "0.3..1.5", "1.3"},
    {"Environment", "HumanMaxHeight", "float", "1.9..2.5", "1.9"},
    {"Environment", "MinQueueHead", "int", "0..5", "1"},
    {"Environment", "QueueGap", "float", "0.05..3", "0.8"},
    {"Environment", "enableLiveGaussian", "bool", "0..1", "0"},
    {"Environment", "liveGaussianValue", "int", "odd 5..15", "9"},
    {"Environment", "StaffExclusionThreshold", "float", "1..10", "3"},
    {"Environment", "GroupSpeedThreshold", "float", "1..30", "5"},
    {"Environment", "GroupDirectionAngleThreshold", "float", "5..180", "30"},
    {"Environment", "GroupDistanceThreshold", "float", "0.5..5", "1"},
    {"Environment", "GroupEnterTimeThreshold", "float", "0..10", "0.25"},
    {"Environment", "GroupExitTimeThreshold", "float", "0..10", "0.5"},
    {"Environment", "StaffExclusionTofThreshold", "int", "0..50", "2"},
    {"Environment", "TofDelayFrameMappingCycle", "int", "0..30", "15"},
    {"Environment", "TofStaffMatchingMaxDistance", "int", "0..100", "12"},
    {"Environment", "TofStaffMinSignalValue", "int", "0..3000", "150"},
    {"Environment", "TofResolution", "int", "0..64", "8"},
    {"Environment", "StaffExclusionClassificationModel", "text", "none",
     "/home/pi/projects/Ombrevale/SE_mobilenetv2_0.5_retrained_0.9880_lowlatency.tflite"},
    {"Environment", "DemographicClassificationEnabled", "bool", "0..1", "0"},
    {"Environment", "validTuningRegion", "points", "grid", ""},
    {"Environment", "ceilingHeightCalibrationZone", "points", "grid", ""},
    {"Environment", "FloorSpace", "points", "grid", ""},
    {"Environment", "FloorPointFloorSpace", "points", "grid", ""},
    {"Environment", "Zone", "points", "grid", ""},
    {"Environment", "InLine", "points", "grid", ""},
    {"Environment", "InLine3D", "floatPoints", "any", ""},
    {"Environment", "OutLine", "points", "grid", ""},
    {"Environment", "OutLine3D", "floatPoints", "any", ""},
    {"Environment", "QueueCountingLine", "points", "grid", ""},
    {"Environment", "exclusionLine", "points", "grid", ""},
    {"Environment", "AreaCountingZone", "points", "grid", ""},
    {"Environment", "StaffExclusionZone", "points", "grid", ""},
    {"Environment", "QueueCounterZone", "points", "grid", ""},
    {"Environment", "QueueHeadZone", "points", "grid", ""},
    {"Environment", "jPinkPatchExclusionZone", "points", "grid", ""},
    {"Environment", "TOFZone", "points", "grid", ""},
    {"Environment", "TOFZoneDisplay", "points", "grid", ""},
    {"Environment", "ExclusionTofZone", "points", "grid", ""},
    {"Environment", "maxMissingFrameValidZone", "points", "grid", ""},
    {"Environment", "humanDetectionZone", "points", "grid", ""},
    {"Environment", "uTurnZone", "points", "grid", ""},
    {"Environment", "occupancyZone", "points", "grid", ""},
    {"Environment", "CrossQueueParent", "points", "grid", ""},
    {"Environment", "CrossQueueChild", "points", "grid", ""},
    {"Environment", "CrossTopLeftParent", "points", "grid", ""},
    {"Environment", "CrossTopLeftChild", "points", "grid", ""},
    {"Environment", "CrossRotParent", "float", "-359..360", "0"},
    {"Environment", "CrossRotChild", "float", "-359..360", "0"},
    {"Environment", "mhtPositionVarianceX", "float", "0..2", "0.65"},
    {"Environment", "mhtPositionVarianceY", "float", "0..2", "0.65"},
    {"Environment", "mhtProbDetect", "float", "0..1", "0.855"},
    {"Environment", "mhtProbEnd", "float", "0..100", "20"},
    {"Environment", "mhtMaxDepth", "int", "0..50", "9"},
    {"Environment", "mhtMaxGHypos", "int", "0..5000", "300"},
    {"Environment", "mhtMaxDistance1", "float", "0..20", "5.9"},
    {"Environment", "crossParentIp", "text", "none", ""},
    {"Environment", "crossChildIp", "text", "none", ""},
    {"Environment", "amqpQueueName", "text", "none", "my-queue"},
    {"Environment", "recommendedSettingsChangeReason", "text", "none", ""},
    {"Environment", "epsThreshQueue", "float", "0..3", "1.2"},
    {"Environment", "queueAreaEstimationThreshold", "int", "5..30", "5"},
    {"Environment", "queueAreaEstimationMaxLimit", "int", "10..100", "10"},
    {"Environment", "queueAreaTileSize", "int", "5..30", "10"},
    {"Environment", "queueTileActivationThresh", "int", "1..50", "3"},
    {"Environment", "queueTileActivationCountMaxLimit", "int", "1..100", "8"},
    {"Environment", "QueueMode", "int", "0..2", "1"},
    {"Environment", "MinTrackPeriodForValidOccupancyCount", "float", "0..300", "1"},
    {"Environment", "PeriodicImageSnapshotIntervalSeconds", "int", "1..3600", "300"},
    {"Environment", "EnableAreaCountingWithHeatDwell", "bool", "0..1", "0"},
    {"Environment", "StereoImageAnalyzeBaseDelay", "int", "0..500", "60"},
    {"Environment", "StereoImageAnalyzeDelayToQueueSizeRate", "int", "0..500", "20"},
    {"Calibration", "leftIntrinsic", "matrix", "any", "[]"},
    {"Calibration", "rightIntrinsic", "matrix", "any", "[]"},
    {"Calibration", "leftDistortion", "matrix", "any", "[]"},
    {"Calibration", "rightDistortion", "matrix", "any", "[]"},
    {"Calibration", "scaledLeftRrect", "matrix", "any", "[]"},
    {"Calibration", "scaledLeftIntrinsicRect", "matrix", "any", "[]"},
    {"Calibration", "scaledRightRrect", "matrix", "any", "[]"},
    {"Calibration", "scaledRightIntrinsicRect", "matrix", "any", "[]"},
    {"Calibration", "Q", "matrix", "any", "[]"},

    {"Camera", "Enable", "bool", "0..1", "1"},
    {"Camera", "cameraDegree", "int", "65..160", "100"},
    {"Camera", "FOV", "int", "-2..14", "10"},
    {"Camera", "ISO", "int", "0..800", "0"},
    {"Camera", "EV", "int", "-10..10", "0"},
    {"Camera", "Brightness", "int", "0..100", "50"},
    {"Camera", "Contrast", "int", "0..100", "0"},
    {"Camera", "fps", "int", "5..30", "15"},
    {"Camera", "CameraResetPeriod", "int", "1..60", "60"},
    {"Camera", "OffShiftY", "int", "-15..15", "0"},
    {"Camera", "MaxArea", "int", "19200..691200", "19200"},
    {"Camera", "recreateRealWorldPoint", "bool", "0..1", "0"},
    {"Camera", "ShutterInHz", "int", "0..120", "0"},
    {"Camera", "ExposureMode", "bool", "0..1", "0"},

    {"BlockMatching", "idealSetting", "bool", "0..1", "1"},
    {"BlockMatching", "SGBMMode", "int", "0..4", "0"},
    {"BlockMatching", "SGBMSADWindow", "int", "odd 5..255", "7"},
    {"BlockMatching", "Disparity", "int", "16..64", "16"},
    {"BlockMatching", "minDisparity", "int", "0..16", "0"},
    {"BlockMatching", "uniquenessRatio", "int", "0..100", "1"},
    {"BlockMatching", "preFilterCap", "int", "any", "63"},
    {"BlockMatching", "speckleWindowSize", "int", "any", "100"},
    {"BlockMatching", "speckleRange", "int", "0..50", "32"},
    {"BlockMatching", "disp12MaxDiff", "int", "any", "1"},
    {"BlockMatching", "textureThreshold", "int", "any", "10"},
    {"BlockMatching", "WLSFilterEnable", "bool", "0..1", "0"},
    {"BlockMatching", "WLSLambda", "float", "100..10000", "8000"},
    {"BlockMatching", "WLSSigmaColor", "float", "0.1..3", "0.5"},
    {"BlockMatching", "Gaussian", "int", "odd 5..255", "11"},
    {"BlockMatching", "PatchBlobNa", "int", "any", "0"},
    {"BlockMatching", "MedianBlurEnable", "bool", "0..1", "0"},
    {"BlockMatching", "MedianBlur", "int", "odd 5..255", "13"},
    {"BlockMatching", "QPrincipalPointCorrection", "bool", "0..1", "0"},

    {"Tracking", "TrackPeriodFilter", "bool", "0..1", "1"},
    {"Tracking", "LegacyTracking", "int", "any", "0"},
    {"Tracking", "CrowdedMode", "bool", "0..1", "0"},
    {"Tracking", "LegacySpeed", "int", "1..30", "18"},
    {"Tracking", "speed", "int", "1..20", "10"},
    {"Tracking", "ShoulderWidth", "float", "0..50", "20"},
    {"Tracking", "ShoulderWidth3D", "float", "0..0.8", "0.8"},
    {"Tracking", "Morphy", "float", "10..40", "15"},
    {"Tracking", "Sensitivity", "float", "0..50", "10"},
    {"Tracking", "BlobMinSize", "float", "0..0.8", "0.01"},
    {"Tracking", "MinDistance2D", "float", "0..5", "5"},
    {"Tracking", "MinDistance3D", "float", "0..1", "0.5"},
    {"Tracking", "SmoothnessFilterStrength", "int", "0..4", "2"},
    {"Tracking", "ThreeDDetectionPointLocationFilterZone", "floatPoints", "any", ""},
    {"Tracking", "FacilityManagement", "bool", "0..1", "0"},

    {"GreenNoise", "GreenNoise", "bool", "0..1", "1"},
    {"GreenNoise", "GreenNoiseThresh", "float", "0.1..0.9", "0.5"},
    {"GreenNoise", "GreenNoiseGrowthRate", "float", "0.01..0.09", "0.05"},
    {"GreenNoise", "GreenNoiseMaintainRate", "float", "0.991..0.999", "0.995"},

    {"PinkPatch", "PinkPatch", "bool", "0..1", "0"},
    {"PinkPatch", "PinkPatchMode", "int", "any", "0"},
    {"PinkPatch", "PinkPatchStep", "float", "0.001..0.35", "0.05"},
    {"PinkPatch", "PinkPatchSaveFramePeriodMinute", "float", "1..10", "3"},
    {"PinkPatch", "PinkPatchUpperTrigger", "float", "1..30", "5"},
    {"PinkPatch", "PinkPatchLowerTrigger", "float", "0.5..29.5", "3.5"},
    {"PinkPatch", "PinkPatchGrowthRate", "float", "1..600", "1"},
    {"PinkPatch", "PinkPatchDecayRate", "float", "0.25..5", "0.25"},
    {"PinkPatch", "PinkPatch2dUpperTrigger", "float", "1..30", "5"},
    {"PinkPatch", "PinkPatch2dLowerTrigger", "float", "0.5..29.5", "3.5"},
    {"PinkPatch", "PinkPatch2dGrowthRate", "float", "1..5", "1"},
    {"PinkPatch", "PinkPatch2dDecayRate", "float", "0.25..5", "0.5"},

    {"Recording", "Recording", "bool", "0..1", "0"},
    {"Recording", "createdLog", "bool", "0..1", "0"},
    {"Recording", "RecordPlusDepth", "int", "any", "0"},
    {"Recording", "RecordPlusDepthCurrent", "int", "any", "0"},

    {"Beam", "drawBeamFlag", "bool", "0..1", "0"},
    {"Beam", "deltaDequeBeamOne", "int", "any", "10"},
    {"Beam", "deltaDequeBeamTwo", "int", "any", "10"},
    {"Beam", "deltaBeamOneThreshold", "float", "any", "10"},
    {"Beam", "deltaBeamTwoThreshold", "float", "any", "10"},
    {"Beam", "countListSizeLimit", "int", "any", "50"},
    {"Beam", "outListSizeLimit", "int", "any", "50"},
    {"Beam", "percentageBeamOnePixelThreshold", "float", "any", "0.2"},
    {"Beam", "percentageBeamTwoPixelThreshold", "float", "any", "0.2"},
    {"Beam", "BeamZone1", "rect", "any", "50,50,80,20"},
    {"Beam", "BeamZone2", "rect", "any", "50,30,80,20"},

    {"MultiLayer", "BackgroundMorph", "opcodes", "none", "e,5|d,1"},
    {"MultiLayer", "BackgroundBlobMinSize", "int", "0..100", "50"},
    {"MultiLayer", "BackgroundEnable", "int", "any", "0"},
    {"MultiLayer", "BackgroundType", "int", "any", "0"},

    {"DisplayControl", "PrivacyMode", "int", "any", "0"},
    {"DisplayControl", "dMapAdvance", "int", "any", "0"},
    {"DisplayControl", "LiveviewSmooth", "bool", "0..1", "0"},
    {"DisplayControl", "FootPointDisplay", "bool", "0..1", "0"},
    {"DisplayControl", "PinkPatchDrawLive", "bool", "0..1", "0"},
    {"DisplayControl", "showValidRegion", "bool", "0..1", "0"},
};

// Samples from the edge-case lists: a stored text and the field afterwards.
// A rejected value leaves a scalar, rectangle or matrix field at its default
// (the field column is then unused); a list keeps what preceded the bad group.
struct Sample {
    // Row name; makeGroupOf picks the group from the first catalogue row with this name.
    const char* name;
    // Text passed to update as if it had been read from the database.
    const char* stored;
    // Whether update must return ValueAccepted (true) or ValueRejected (false).
    bool accepted;
    // Expected formatField text after the update; for a rejected list this is the part kept before
    // the bad group, and "" means no group was kept.
    const char* field;
};

const Sample samples[] = {
    {"AnalysisRWPointScale", "0", false, ""},
    {"AnalysisRWPointScale", "7", false, ""},
    {"AnalysisRWPointScale", "6", true, "6"},
    {"pathMaxFrame", "16", false, ""},
    {"pathMaxFrame", "15", true, "15"},
    {"liveGaussianValue", "5", true, "5"},
    {"liveGaussianValue", "15", true, "15"},
    {"liveGaussianValue", "8", false, ""},
    {"liveGaussianValue", "17", false, ""},
    {"HumanMaxHeight", "2.5", true, "2.5"},
    {"HumanMaxHeight", "1.8", false, ""},
    {"DetectionMode", "-7", true, "-7"},
    {"stayExclusionTime", "4", false, ""},
    {"stayExclusionTime", "360", true, "360"},
    {"exclusionButtonTimeout", "2.5", true, "2.5"},
    {"frameCounted", "2.5", true, "2.5"},
    {"FloorSpace", "0,0|159,0|159,119|0,119", true, "0,0|159,0|159,119|0,119"},
    {"FloorSpace", "0,0|160,0|159,119", false, "0,0"},
    {"InLine3D", "-2.5,0.75|3.1,0.75", true, "-2.5,0.75|3.1,0.75"},
    {"TofStaffMinSignalValue", "3000", true, "3000"},
    {"TofStaffMinSignalValue", "3001", false, ""},
    {"StaffExclusionClassificationModel", "", true, ""},
    {"CrossRotParent", "-359", true, "-359"},
    {"CrossRotParent", "360", true, "360"},
    {"CrossRotParent", "-360", false, ""},
    {"CrossRotParent", "361", false, ""},
    {"mhtProbDetect", "1", true, "1"},
    {"mhtProbDetect", "1.01", false, ""},
    {"QueueMode", "3", false, ""},
    {"PeriodicImageSnapshotIntervalSeconds", "0", false, ""},
    {"PeriodicImageSnapshotIntervalSeconds", "3601", false, ""},
    {"crossParentIp", "10.0.0.2 ", true, "10.0.0.2"},
    {"crossChildIp", "   ", true, "   "},
    {"FOV", "-2", true, "-2"},
    {"FOV", "-3", false, ""},
    {"FOV", "15", false, ""},
    {"MaxArea", "691200", true, "691200"},
    {"MaxArea", "19199", false, ""},
    {"CameraResetPeriod", "0", false, ""},
    {"EV", "-10", true, "-10"},
    {"SGBMSADWindow", "5", true, "5"},
    {"SGBMSADWindow", "255", true, "255"},
    {"SGBMSADWindow", "6", false, ""},
    {"SGBMSADWindow", "257", false, ""},
    {"SGBMSADWindow", "3", false, ""},
    {"MedianBlur", "6", false, ""},
    {"Gaussian", "3", false, ""},
    {"Disparity", "8", false, ""},
    {"Disparity", "80", false, ""},
    {"minDisparity", "17", false, ""},
    {"WLSSigmaColor", "0.1", true, "0.1"},
    {"WLSSigmaColor", "0.05", false, ""},
    {"preFilterCap", "-5", true, "-5"},
    {"textureThreshold", "-1", true, "-1"},
    {"LegacySpeed", "31", false, ""},
    {"speed", "21", false, ""},
    {"speed", "0", false, ""},
    {"ShoulderWidth3D", "0.81", false, ""},
    {"LegacyTracking", "7", true, "7"},
    {"ThreeDDetectionPointLocationFilterZone", "-5.5,200|3,4", true, "-5.5,200|3,4"},
    {"GreenNoiseMaintainRate", "0.991", true, "0.991"},
    {"GreenNoiseMaintainRate", "0.999", true, "0.999"},
    {"GreenNoiseMaintainRate", "0.99", false, ""},
    {"GreenNoiseMaintainRate", "1", false, ""},
    {"PinkPatchGrowthRate", "600", true, "600"},
    {"PinkPatch2dGrowthRate", "6", false, ""},
    {"PinkPatchDecayRate", "0.2", false, ""},
    {"PinkPatchLowerTrigger", "29.5", true, "29.5"},
    {"PinkPatchLowerTrigger", "30", false, ""},
    {"PinkPatchUpperTrigger", "30", true, "30"},
    {"PinkPatchStep", "0.001", true, "0.001"},
    {"PinkPatchStep", "0.0005", false, ""},
    {"RecordPlusDepthCurrent", "-3", true, "-3"},
    {"BeamZone1", "40,60,80,20", true, "40,60,80,20"},
    {"BeamZone2", "[160 x 120 from (0, 0)]", false, ""},
    {"deltaDequeBeamOne", "-5", true, "-5"},
    {"deltaBeamTwoThreshold", "-2.5", true, "-2.5"},
    {"BackgroundMorph", "d,2|e,3", true, "d,2|e,3"},
    {"BackgroundMorph", "e,5|x,1", true, "e,5|x,1"},
    {"BackgroundMorph", "er,5", false, ""},
    {"BackgroundBlobMinSize", "101", false, ""},
    {"BackgroundBlobMinSize", "-1", false, ""},
    {"leftIntrinsic", "[1, 0, 80; 0, 1, 60; 0, 0, 1]", true, "[1, 0, 80;\n 0, 1, 60;\n 0, 0, 1]"},
    {"Q", "[]", false, ""},
    {"dMapAdvance", "3", true, "3"},
};

using GroupFactory = std::function<std::unique_ptr<BasicParam>()>;

// Maps each group name to a factory that builds a new, default-filled group; callers own the
// returned object.
const std::map<std::string, GroupFactory>& factories()
{
    // A function-local static is built on first call and then shared, so every test looks groups
    // up in the same map without any setup order.
    static const std::map<std::string, GroupFactory> all = {
        {"Facility", [] { return std::make_unique<FacilityParam>(); }},
        {"Environment", [] { return std::make_unique<EnvironmentParam>(); }},
        {"Calibration", [] { return std::make_unique<CalibrationParam>(); }},
        {"Camera", [] { return std::make_unique<CameraParam>(); }},
        {"BlockMatching", [] { return std::make_unique<BlockMatchingParam>(); }},
        {"Tracking", [] { return std::make_unique<TrackingParam>(); }},
        {"GreenNoise", [] { return std::make_unique<GreenNoiseParam>(); }},
        {"PinkPatch", [] { return std::make_unique<PinkPatchParam>(); }},
        {"Recording", [] { return std::make_unique<RecordingParam>(); }},
        {"Beam", [] { return std::make_unique<BeamParam>(); }},
        {"MultiLayer", [] { return std::make_unique<MultiLayerParam>(); }},
        {"DisplayControl", [] { return std::make_unique<DisplayControlParam>(); }},
    };
    // Unknown names throw std::out_of_range through at() in callers, which fails the test rather
    // than returning a null group.
    return all;
}

// Construction order, which is also the order in which stored rows are offered.
const char* const groupOrder[] = {"Facility", "Environment", "Calibration", "Camera",
                                  "BlockMatching", "Tracking", "GreenNoise", "PinkPatch",
                                  "Recording", "Beam", "MultiLayer", "DisplayControl"};

// Finds the group that declares a row name, used by EdgeCaseSamples, whose entries name only the
// row.
std::unique_ptr<BasicParam> makeGroupOf(const std::string& name)
{
    // The first catalogue row with a matching name decides the group, so catalogue order matters
    // if a name were repeated.
    for (const auto& row : catalogue)
        if (row.name == name)
            return factories().at(row.group)();
    // A name missing from the catalogue returns null; EdgeCaseSamples asserts on this before
    // dereferencing.
    return nullptr;
}

// Catalogue kind words mapped to the library's kind codes; at() throws on a word not listed here.
const std::map<std::string, int> kindCodes = {
    {"bool", BoolKind},  {"int", IntKind},       {"float", FloatKind},   {"text", TextKind},
    {"points", PointsKind}, {"floatPoints", FloatPointsKind}, {"rect", RectKind}, {"matrix", MatrixKind},
    {"opcodes", OpCodesKind},
};

// The checks that an accepted-values text stands for.
Checks expectedChecks(const std::string& accepted)
{
    // The three keyword forms map straight to the library's own check sets; every other text must
    // be a numeric "lo..hi" range, optionally prefixed "odd ".
    if (accepted == "none")
        return checks::none();
    if (accepted == "any")
        return checks::any();
    if (accepted == "grid")
        return checks::grid();
    // rfind with start position 0 only matches at the front, so this is a prefix test for "odd ".
    const bool odd = accepted.rfind("odd ", 0) == 0;
    const std::string bounds = odd ? accepted.substr(4) : accepted;
    // Bounds are split at the first "..": in "0.3..1.5" the lone dot of 0.3 comes before it,
    // giving 0.3 and 1.5; in "-359..360" the sign stays with the lower bound.
    const auto dots = bounds.find("..");
    // stof throws on a malformed bound, failing the calling test, so every non-keyword accepted
    // text must contain ".." between two numbers.
    const float lower = std::stof(bounds.substr(0, dots));
    const float upper = std::stof(bounds.substr(dots + 2));
    return odd ? checks::odd(lower, upper) : checks::range(lower, upper);
}

// Formats a float the same way the library formats stored values, so sample texts match what
// formatField would print.
std::string text(float value) { return formatValue(value); }

// Stored texts at and just beyond the declared bounds of a row.
std::vector<std::pair<std::string, bool>> boundarySamples(const CatalogueRow& row)
{
    // Builds a list of (stored text, expected acceptance) pairs; kinds with no bounds get a small
    // fixed set or none at all.
    const std::string kind = row.kind;
    const std::string accepted = row.accepted;
    // Grid points allow x 0..159 and y 0..119: the opposite corners are accepted, while x=160,
    // y=120 and x=-1 each fall just outside.
    if (accepted == "grid")
        return {{"0,0|159,119", true}, {"160,0", false}, {"0,120", false}, {"-1,5", false}};
    // Float point lists take any coordinates, so only a malformed pair ("3" with no y) is expected
    // to be rejected.
    if (kind == "floatPoints")
        return {{"-1000.5,2000|0,0", true}, {"1,2|3", false}};
    // Text rows have no check, so surrounding spaces must still be accepted.
    if (kind == "text")
        return {{" any text ", true}};
    // Rectangles, matrices and opcodes get no boundary cases here; EdgeCaseSamples covers them.
    if (kind != "bool" && kind != "int" && kind != "float")
        return {};
    // Rows marked "any" must accept values far outside every bound used in the catalogue, in both
    // directions.
    if (accepted == "any")
        return {{"-100000", true}, {"100000", true}};
    // Only the first check is used: a range or odd check is a single entry whose lower and upper
    // are the declared bounds.
    const ValueRange range = expectedChecks(accepted).front();
    if (kind == "float") {
        // A float bound is stepped outward by 1% of its size, or by 1e-4 when that is smaller,
        // e.g. 0..1 gives -0.0001 and 1.01, and 0.991..0.999 gives about 0.981 and 1.009.
        const auto step = [](float bound) { return std::max(std::fabs(bound) * 0.01f, 1e-4f); };
        return {{text(range.lower), true},
                {text(range.upper), true},
                {text(range.lower - step(range.lower)), false},
                {text(range.upper + step(range.upper)), false}};
    }
    // Integer rows and bools ("0..1") use the bounds truncated to int, e.g. bool gives 0 and 1
    // accepted and -1 and 2 rejected.
    const int lower = static_cast<int>(range.lower);
    const int upper = static_cast<int>(range.upper);
    std::vector<std::pair<std::string, bool>> out = {{std::to_string(lower), true},
                                                     {std::to_string(upper), true},
                                                     {std::to_string(lower - 1), false},
                                                     {std::to_string(upper + 1), false}};
    // A non-zero check kind adds lower+1 as a reject, which for an odd row such as odd 5..15 is 6,
    // an even value inside the range.
    if (range.checkKind != 0)
        out.emplace_back(std::to_string(lower + 1), false);
    return out;
}

// A stored value for the row that differs from its default and is accepted.
std::string changedValue(const CatalogueRow& row)
{
    // Gives EachRowFillsItsOwnField a value that must change the field; non-scalar kinds use fixed
    // texts chosen to differ from every default in the catalogue.
    const std::string kind = row.kind;
    if (kind == "text")
        return "changed";
    if (kind == "points")
        return "1,1|2,2";
    if (kind == "floatPoints")
        return "1.5,2";
    if (kind == "rect")
        return "1,2,3,4";
    if (kind == "matrix")
        return "[1, 2; 3, 4]";
    if (kind == "opcodes")
        return "x,3";
    // Scalars use the first accepted boundary sample whose formatted number differs from the
    // default, e.g. AnalysisRWPointScale 1..6 with default 4 gives "1", and a bool defaulting to
    // "0" skips "0" and gives "1".
    for (const auto& [stored, accepted] : boundarySamples(row))
        if (accepted && formatValue(std::stof(stored)) != row.defaultText)
            return stored;
    // Empty means no accepted sample differs from the default; the caller asserts against this.
    return "";
}

// Relies on the fixture's console stream, whose text the tests read and reset with console.str().
class ParamCatalogueTest : public testsupport::ConsoleFixture {};

}

// Compares each group's declared rows, one group at a time, against the catalogue rows carrying
// that group name, position by position.
TEST_F(ParamCatalogueTest, GroupsDeclareTheCatalogueRowsInOrder)
{
    for (const char* groupName : groupOrder) {
        SCOPED_TRACE(groupName);
        // A fresh group per name, so the defaults read here are the construction defaults.
        const auto group = factories().at(groupName)();
        std::vector<const CatalogueRow*> expected;
        for (const auto& row : catalogue)
            if (row.group == std::string(groupName))
                expected.push_back(&row);
        // A count mismatch stops this group before the indexed loop below, which would otherwise
        // read past the shorter list.
        ASSERT_EQ(expected.size(), group->getRows().size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const CatalogueRow& want = *expected[i];
            const ParamTuple& row = group->getRows()[i];
            SCOPED_TRACE(want.name);
            EXPECT_EQ(want.name, row.name);
            EXPECT_EQ(kindCodes.at(want.kind), row.kind());
            const Checks wantChecks = expectedChecks(want.accepted);
            // Check lists are compared entry by entry: kind, lower and upper must all match
            // exactly, with no tolerance on the float bounds.
            ASSERT_EQ(wantChecks.size(), row.checks.size());
            for (std::size_t c = 0; c < wantChecks.size(); ++c) {
                EXPECT_EQ(wantChecks[c].checkKind, row.checks[c].checkKind);
                EXPECT_EQ(wantChecks[c].lower, row.checks[c].lower);
                EXPECT_EQ(wantChecks[c].upper, row.checks[c].upper);
            }
            // The default must print exactly as the catalogue's stored text, e.g. "0.25" or
            // "e,5|d,1".
            EXPECT_EQ(want.defaultText, formatField(row));
        }
    }
    // Construction writes nothing to the console, so no declared default fails its own check.
    EXPECT_EQ("", console.str()) << "every default is valid";
}

// Runs every boundary sample of every row against a newly built group and checks the update
// result.
TEST_F(ParamCatalogueTest, BoundsAcceptAndRejectAtTheEdges)
{
    for (const auto& row : catalogue) {
        for (const auto& [stored, accepted] : boundarySamples(row)) {
            SCOPED_TRACE(std::string(row.name) + " <- " + stored);
            // Rebuilt for each sample so an earlier accepted value cannot change the before
            // snapshot.
            auto group = factories().at(row.group)();
            // Snapshot of the field before the update, compared below only for rejected scalars.
            const std::string before = formatField(*group->findTuple(row.name));
            const int result = group->update(row.name, stored.c_str());
            // Streams the raw result so a failure shows which non-accepted code came back.
            EXPECT_EQ(accepted, result == ValueAccepted) << result;
            const std::string kind = row.kind;
            // Only scalar kinds must stay untouched on rejection; a rejected point list may keep
            // the pairs that came before the bad one.
            if (!accepted && (kind == "bool" || kind == "int" || kind == "float")) {
                EXPECT_EQ(before, formatField(*group->findTuple(row.name)));
            }
        }
    }
}

// Runs the hand-picked samples, each on the group that declares the named row.
TEST_F(ParamCatalogueTest, EdgeCaseSamples)
{
    for (const auto& sample : samples) {
        SCOPED_TRACE(std::string(sample.name) + " <- " + sample.stored);
        // The group is chosen from the catalogue, so a sample naming a row outside it fails here.
        auto group = makeGroupOf(sample.name);
        ASSERT_TRUE(group);
        // Taken before the update and read again after it, so the same field object is checked
        // both times.
        const ParamTuple& row = *group->findTuple(sample.name);
        const std::string before = formatField(row);
        const int result = group->update(sample.name, sample.stored);
        EXPECT_EQ(sample.accepted ? ValueAccepted : ValueRejected, result);
        // For list kinds the partial result is defined even on rejection, so the expected field
        // text is compared whatever the result; other kinds must equal the snapshot when rejected.
        const bool list = row.kind() == PointsKind || row.kind() == FloatPointsKind || row.kind() == OpCodesKind;
        if (sample.accepted || list)
            EXPECT_EQ(sample.field, formatField(row));
        else
            EXPECT_EQ(before, formatField(row));
    }
}

// Updates each row with a changed value and checks that no other row in its group moves, which
// would catch two names sharing a field.
TEST_F(ParamCatalogueTest, EachRowFillsItsOwnField)
{
    for (const auto& row : catalogue) {
        SCOPED_TRACE(row.name);
        // Uses changedValue, which draws on the same boundary samples as the bounds test.
        const std::string value = changedValue(row);
        ASSERT_FALSE(value.empty());
        auto group = factories().at(row.group)();
        std::vector<std::string> before;
        // Formatted snapshot of every row in the group, in declared order, taken before the single
        // update.
        for (const auto& tuple : group->getRows())
            before.push_back(formatField(tuple));
        // Any result other than ValueRejected passes here; the field comparison below decides
        // whether the value really landed.
        ASSERT_NE(ValueRejected, group->update(row.name, value.c_str()));
        // Indexes match because getRows keeps the same order before and after an update.
        for (std::size_t i = 0; i < before.size(); ++i) {
            const ParamTuple& tuple = group->getRows()[i];
            if (tuple.name == row.name)
                EXPECT_NE(before[i], formatField(tuple));
            else
                EXPECT_EQ(before[i], formatField(tuple)) << "changed with it: " << tuple.name;
        }
    }
}

// Runs two starts against an empty database: the first inserts every default, the second reads
// them back and must rebuild identical fields.
TEST_F(ParamCatalogueTest, FreshDatabaseGetsEveryRowAndReadsItBack)
{
    // Guards the catalogue size, since the report and row-count checks below assume one database
    // row per catalogue row.
    ASSERT_EQ(202u, std::size(catalogue));
    testsupport::TempRoot root;
    testsupport::ParamDatabase db(root);

    const auto makeAll = [] {
        std::vector<std::unique_ptr<BasicParam>> groups;
        for (const char* groupName : groupOrder)
            groups.push_back(factories().at(groupName)());
        return groups;
    };
    const auto pointers = [](const std::vector<std::unique_ptr<BasicParam>>& groups) {
        std::vector<BasicParam*> list;
        for (const auto& group : groups)
            list.push_back(group.get());
        return list;
    };

    const auto first = makeAll();
    // The loader receives the groups in groupOrder; getStatus(2) below relies on that order.
    ParamGroupLoader loader(pointers(first));
    loader.load(db.path());
    // On an empty database every row is missing, so the report must list each catalogue row in
    // catalogue order, and the defaults are written as rows.
    loader.reportMissing();

    // One warning line per missing row, built in catalogue order, which matches groupOrder and
    // each group's declared order.
    std::string expectedReport;
    for (const auto& row : catalogue)
        expectedReport += "Database warning: \"" + std::string(row.name) + "\" is missing and using a default value\n";
    EXPECT_EQ(expectedReport, console.str());
    // Each name now has exactly one stored value, equal to the catalogue default text.
    for (const auto& row : catalogue)
        EXPECT_EQ(std::vector<std::string>{row.defaultText}, db.values(row.name)) << row.name;

    // Second start: every group completes with the inserted texts, except the
    // calibration, whose empty matrices ("[]") never load as a calibration.
    console.str("");
    // A second set of fresh groups, so the equality checks below compare newly loaded values
    // against the first set's defaults.
    const auto second = makeAll();
    ParamGroupLoader reload(pointers(second));
    reload.load(db.path());
    // Twelve groups minus Calibration gives 11; Calibration's rows are all "[]", which stod
    // rejects, so that group does not count.
    EXPECT_EQ(11, reload.getUpdateCounter());
    // Index 2 is Calibration in groupOrder.
    EXPECT_EQ(0, reload.getStatus(2));
    // Expected text is one reject message per Calibration row, nine in all, in catalogue order.
    std::string expectedRejects;
    for (const auto& row : catalogue)
        if (row.group == std::string("Calibration"))
            expectedRejects += "Invalid argument: stod in param: update\n > Affected row has: \"" +
                               std::string(row.name) + "\", \"[]\"\n";
    EXPECT_EQ(expectedRejects, console.str());
    // Every row, rejected or not, must format the same as after the first start, so a rejected
    // Calibration row still holds its default.
    for (std::size_t g = 0; g < second.size(); ++g)
        for (const auto& row : second[g]->getRows())
            EXPECT_EQ(formatField(*first[g]->findTuple(row.name)), formatField(row)) << row.name;

    console.str("");
    // Rows that exist but failed to parse must not be reported missing, or they would be inserted
    // a second time.
    reload.reportMissing();
    EXPECT_EQ("", console.str()) << "rejected rows are neither reported nor inserted again";
    // The table still has one row per catalogue entry after both starts.
    EXPECT_EQ(std::size(catalogue), db.rowCount());
}

// Stores malformed values, a null and near-miss names, then checks which fields keep defaults,
// what gets reported, and that the stored rows stay as written.
TEST_F(ParamCatalogueTest, BadStoredRowsKeepTheFieldsAndTheTable)
{
    testsupport::TempRoot root;
    testsupport::ParamDatabase db(root);
    // Text that would break a query built by string splicing; the row must come back stored as is.
    db.put("pathMaxFrame", "'; DROP TABLE param; --");
    // A null value reaches update as an empty text, per the report checked below.
    db.put("TurboMode", std::nullopt);
    // Names that only resemble a catalogue name; the loader must match names exactly, not by
    // pattern.
    db.put("Person'Recording", "1");
    db.put("%", "1");
    // Parsed with stoi, which stops at 'e' and yields 1, inside 1..6, so this value is accepted.
    db.put("AnalysisRWPointScale", "1e9");
    // stof reads NaN, which fails the range check and leaves the default 3.
    db.put("CeilingHeight", "NaN");
    // Text rows keep quote and percent characters unchanged.
    db.put("crossParentIp", "host'%_");
    // The pair before the malformed one is kept, giving a one-point list.
    db.put("FloorSpace", "1,1|x,2");

    FacilityParam facility;
    EnvironmentParam environment;
    ParamGroupLoader loader({&facility, &environment});
    loader.load(db.path());
    EXPECT_EQ(5, facility.getPathMaxFrame());
    EXPECT_FALSE(facility.getTurboMode());
    EXPECT_FALSE(facility.getPersonRecording());
    // Documents the stoi prefix behaviour that lets "1e9" load as 1.
    EXPECT_EQ(1, facility.getAnalysisRWPointScale()) << "stoi reads the leading 1 of 1e9";
    EXPECT_FLOAT_EQ(3.0f, environment.getCeilingHeight());
    EXPECT_EQ("host'%_", environment.getCrossParentIp());
    EXPECT_EQ((PointList{{1, 1}}), environment.getFloorSpace());

    const std::string report = console.str();
    EXPECT_NE(std::string::npos, report.find("Invalid argument: stoi in param: update\n"
                                             " > Affected row has: \"pathMaxFrame\", \"'; DROP TABLE param; --\"\n"));
    EXPECT_NE(std::string::npos, report.find(" > Affected row has: \"TurboMode\", \"\"\n"));
    EXPECT_NE(std::string::npos, report.find("Out of range: Invalid range in param: update\n"
                                             " > Affected row has: \"CeilingHeight\", \"NaN\"\n"));

    console.str("");
    // Inserting the genuinely missing rows must not produce an SQL execution error despite the
    // hostile names and values already in the table.
    loader.reportMissing();
    // An "exec:" text in the console would be an execution failure report.
    EXPECT_EQ(std::string::npos, console.str().find("exec:")) << console.str();
    EXPECT_EQ(std::vector<std::string>{"'; DROP TABLE param; --"}, db.values("pathMaxFrame"));
    // PersonRecording is still missing after "Person'Recording" was stored, so its default "0" is
    // inserted.
    EXPECT_EQ(std::vector<std::string>{"0"}, db.values("PersonRecording")) << "a name that only looks alike does not count";
}

// Checks that load and copyValuesFrom only move stored catalogue values, leaving runtime job
// fields on each object as they were.
TEST_F(ParamCatalogueTest, LoadAndRefreshCopyLeaveFacilityJobFieldsAlone)
{
    testsupport::TempRoot root;
    testsupport::ParamDatabase db(root);
    db.put("MarkerDetectionMode", "1");

    FacilityParam loaded;
    // Job fields set before the load must survive it; the progress getter returns a reference, so
    // it can be assigned.
    loaded.setWalkTestRequest(true);
    loaded.getWalkTestProgress() = 1;
    loaded.setRealWorldPath("/tmp/points.xml");
    ParamGroupLoader loader({&loaded});
    loader.load(db.path());
    EXPECT_TRUE(loaded.getMarkerDetectionMode());
    EXPECT_TRUE(loaded.getWalkTestRequest());
    EXPECT_EQ(1, loaded.getWalkTestProgress());
    EXPECT_EQ("/tmp/points.xml", loaded.getRealWorldPath());

    FacilityParam member;
    member.setCeilingHeightEstimationRequest(true);
    member.getCeilingHeightEstimationProgress() = 2;
    member.setHeatCaptureState(1);
    member.setLiveViewOff(true);
    // Copies from the loaded group; the checks below list which fields follow the source and which
    // stay with the member.
    member.copyValuesFrom(loaded);
    EXPECT_TRUE(member.getMarkerDetectionMode());
    // The member was set true and the source was not, so false here shows this flag is copied.
    EXPECT_FALSE(member.getLiveViewOff()) << "the live-view-off flag follows the loaded group";
    EXPECT_TRUE(member.getCeilingHeightEstimationRequest());
    EXPECT_EQ(2, member.getCeilingHeightEstimationProgress());
    EXPECT_EQ(1, member.getHeatCaptureState());
    // The member never set these, and the source's walk-test request and path are not copied, so
    // they stay at the member's own defaults.
    EXPECT_FALSE(member.getWalkTestRequest());
    EXPECT_EQ("", member.getRealWorldPath());
}
