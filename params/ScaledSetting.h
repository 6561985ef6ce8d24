#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "params/BlockMatchingParam.h"
#include "params/CalibrationParam.h"
#include "params/CameraParam.h"
#include "params/EnvironmentParam.h"
#include "params/IdealSetting.h"
#include "params/TrackingParam.h"
#include "params/ZoneLists.h"
#include "params/ZoneParam.h"

namespace sqlDatabase {

// Everything that depends on the working-image size, which follows the
// camera's MaxArea: the scale from the 160 x 120 configuration grid, the
// zones and lines of the environment group in working-image pixels, the
// stereo window sizes and tracking distances scaled to match, and one record
// per zone-table row with its zones and lines in pixels and on the floor.
//
// Reads the parameter table's member groups; refreshed under the parameter
// table's write lock. The per-region records are immutable once built and
// handed out as shared pointers: a reader may keep one after the lock is
// released and across later refreshes.
class ScaledSetting : private ParamTableElement::ZoneLists {
public:
    using PointList = ParamTableElement::PointList;
    using FloatPointList = ParamTableElement::FloatPointList;
    using TrackSetting = ParamTableElement::TrackingParam::TrackSetting;

    struct Range {
        int minimum;
        int maximum;
    };

    // One counting region in working-image pixels, with the floor form (3-D)
    // of its zone, u-turn zone and lines.
    class MultiTrackerZoneParam {
    public:
        KESTRINE_PARAM_ACCESSOR(getCameraId, cameraId)
        KESTRINE_PARAM_ACCESSOR(getZone, zone)
        KESTRINE_PARAM_ACCESSOR(getUTurnZone, uTurnZone)
        KESTRINE_PARAM_ACCESSOR(getInLine, inLine)
        KESTRINE_PARAM_ACCESSOR(getOutLine, outLine)
        KESTRINE_PARAM_ACCESSOR(getExclusionLine, exclusionLine)
        KESTRINE_PARAM_ACCESSOR(getZone3D, zone3D)
        KESTRINE_PARAM_ACCESSOR(getUTurnZone3D, uTurnZone3D)
        KESTRINE_PARAM_ACCESSOR(getInLine3D, inLine3D)
        KESTRINE_PARAM_ACCESSOR(getOutLine3D, outLine3D)
        KESTRINE_PARAM_ACCESSOR(getExclusionLine3D, exclusionLine3D)
        KESTRINE_PARAM_ACCESSOR(getAreaCountingZone, areaCountingZone)
        KESTRINE_PARAM_ACCESSOR(getStaffExclusionZone, staffExclusionZone)
        KESTRINE_PARAM_ACCESSOR(getQueueCounterZone, queueCounterZone)
        KESTRINE_PARAM_ACCESSOR(getQueueHeadZone, queueHeadZone)
        KESTRINE_PARAM_ACCESSOR(getCrossQueueParent, crossQueueParent)
        KESTRINE_PARAM_ACCESSOR(getCrossQueueChild, crossQueueChild)

    private:
        std::string cameraId;
        PointList zone;
        PointList uTurnZone;
        PointList inLine;
        PointList outLine;
        PointList exclusionLine;
        FloatPointList zone3D;
        FloatPointList uTurnZone3D;
        FloatPointList inLine3D;
        FloatPointList outLine3D;
        FloatPointList exclusionLine3D;
        PointList areaCountingZone;
        PointList staffExclusionZone;
        PointList queueCounterZone;
        PointList queueHeadZone;
        PointList crossQueueParent;
        PointList crossQueueChild;
    };
    using ZoneRecord = std::shared_ptr<const MultiTrackerZoneParam>;

    ScaledSetting(const ParamTableElement::EnvironmentParam& environment, const ParamTableElement::CameraParam& camera,
                  const IdealSetting& ideal, const ParamTableElement::BlockMatchingParam& blockMatching,
                  ParamTableElement::CalibrationParam& calibration);

    // The scale from the configuration grid for a MaxArea: the square root
    // of the whole number of grid areas it holds (at least one).
    static float scaleFor(int maxArea);
    // The working-image size for a MaxArea: the grid scaled by scaleFor,
    // each side truncated. The rectifier and the counting stages all take
    // their size from here, so zones, masks and images always agree.
    static cv::Size workingSizeFor(int maxArea);

    // Recomputes every field from the groups and the given zone rows.
    void refresh(const std::vector<std::shared_ptr<ParamTableElement::ZoneParam>>& zones);

    // Scales a list from the grid to the working image, each coordinate
    // truncated and limited to the image; a list shorter than minCount, or a
    // scale of exactly 1, leaves it as it is.
    ScaledSetting& scaleVectorPoint(PointList& points, unsigned minCount);
    // Scales a stereo value (truncated), makes it odd when asked (one less),
    // then limits it to the range, the upper bound first.
    void scaleParameter(int& value, bool odd, Range range) const;
    // Working-image points to floor points at the height of the tallest
    // person, through the calibration's reprojection matrix Q. Empty when Q
    // is not a usable 4 x 4 matrix. With QPrincipalPointCorrection the
    // principal point of the calibration group's Q is first set to the
    // centre of the grid.
    FloatPointList convertZoneToThreeD(const PointList& points);

    float getScale() const { return scale; }
    cv::Size getSize() const { return size; }
    const PointList& getValidTuningRegion() const { return validTuningRegion; }
    const PointList& getCeilingHeightCalibrationZone() const { return ceilingHeightCalibrationZone; }
    const PointList& getFloorSpace() const { return FloorSpace; }
    const PointList& getFloorPointFloorSpace() const { return FloorPointFloorSpace; }
    const PointList& getZone() const { return Zone; }
    const PointList& getInLine() const { return InLine; }
    const PointList& getOutLine() const { return OutLine; }
    const PointList& getQueueCountingLine() const { return QueueCountingLine; }
    const PointList& getExclusionLine() const { return exclusionLine; }
    const PointList& getAreaCountingZone() const { return AreaCountingZone; }
    const PointList& getStaffExclusionZone() const { return StaffExclusionZone; }
    const PointList& getQueueCounterZone() const { return QueueCounterZone; }
    const PointList& getJPinkPatchExclusionZone() const { return jPinkPatchExclusionZone; }
    const PointList& getTOFZone() const { return TOFZone; }
    const PointList& getTOFZoneDisplay() const { return TOFZoneDisplay; }
    const PointList& getExclusionTofZone() const { return ExclusionTofZone; }
    const PointList& getMaxMissingFrameValidZone() const { return maxMissingFrameValidZone; }
    const PointList& getHumanDetectionZone() const { return humanDetectionZone; }
    const PointList& getUTurnZone() const { return uTurnZone; }
    const PointList& getOccupancyZone() const { return occupancyZone; }
    const PointList& getCrossQueueParent() const { return CrossQueueParent; }
    const PointList& getCrossQueueChild() const { return CrossQueueChild; }
    const PointList& getCrossTopLeftParent() const { return CrossTopLeftParent; }
    const PointList& getCrossTopLeftChild() const { return CrossTopLeftChild; }
    float getCrossRotParent() const { return crossRotParent; }
    float getCrossRotChild() const { return crossRotChild; }
    const std::vector<ZoneRecord>& getMultiTrackerZoneParams() const { return multiTrackerZoneParams; }
    int getOffShiftY() const { return offShiftY; }
    int getGaussian() const { return gaussian; }
    int getSGBMSADWindow() const { return sgbmSADWindow; }
    const TrackSetting& getTrackSetting() const { return trackSetting; }
    int getDisparity() const { return disparity; }

private:
    // The reprojection matrix as 64-bit floats, corrected when asked, or
    // nothing when it cannot convert points.
    std::optional<cv::Matx44d> reprojection();
    static FloatPointList toFloor(const PointList& points, const cv::Matx44d& q, double scale, double height);

    float scale = 1.0f;
    const ParamTableElement::EnvironmentParam& environment;
    const ParamTableElement::CameraParam& camera;
    const IdealSetting& ideal;
    const ParamTableElement::BlockMatchingParam& blockMatching;
    ParamTableElement::CalibrationParam& calibration;
    cv::Size size;
    float crossRotParent = 0;
    float crossRotChild = 0;
    std::vector<ZoneRecord> multiTrackerZoneParams;
    int offShiftY = 0;
    int gaussian = 11;
    int sgbmSADWindow = 7;
    TrackSetting trackSetting;
    int disparity = 16;
};

}
