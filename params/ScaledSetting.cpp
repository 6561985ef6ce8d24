/*
 * Turns grid-based configuration into working-image terms. scaleFor and workingSizeFor derive a
 * scale and an image size from the camera's MaxArea. refresh copies the environment's zones and
 * lines, one record per zone row, and the stereo and tracking values, then multiplies them by that
 * scale and limits them. The zone records are built as mutable objects, filled and scaled, and
 * only then stored as pointers to const, with the whole list replaced in one assignment at the
 * end. Floor coordinates come from the calibration's reprojection matrix, which reprojection
 * validates and, when asked, corrects in place in the calibration group.
 */
#include "params/ScaledSetting.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "util/Utils.h"

namespace sqlDatabase {

using ParamTableElement::ZoneParam;

namespace {

// The grid holds 19200 pixels, and MaxArea is counted in whole multiples of it.
constexpr int gridArea = 160 * 120;

ParamTableElement::PointList gridRectangle()
{
    return {{0, 0}, {159, 0}, {159, 119}, {0, 119}};
}

// The polygon when it has at least three points and an area, else the grid.
ParamTableElement::PointList polygonOrGrid(const ParamTableElement::PointList& points)
{
    // A zero area, such as collinear or repeated points, falls back to the whole grid, as does a
    // list of fewer than three points.
    if (points.size() >= 3 && cv::contourArea(points) != 0.0)
        return points;
    return gridRectangle();
}

// Limits a float to [lower, upper], the upper bound first; NaN stays NaN.
void limit(float& value, float lower, float upper)
{
    // NaN survives because std::min and std::max return their first argument when the comparison
    // with NaN is false. With lower above upper the result is lower.
    value = std::min(value, upper);
    value = std::max(value, lower);
}

}

// Only references are stored, so all five groups must outlive this object. Fields keep these grid
// defaults until refresh runs, and the track setting's morphy starts as NaN.
ScaledSetting::ScaledSetting(const ParamTableElement::EnvironmentParam& environment,
                             const ParamTableElement::CameraParam& camera, const IdealSetting& ideal,
                             const ParamTableElement::BlockMatchingParam& blockMatching,
                             ParamTableElement::CalibrationParam& calibration)
    : environment(environment), camera(camera), ideal(ideal), blockMatching(blockMatching), calibration(calibration),
      size(0, 0), trackSetting(0, 20.0f, std::numeric_limits<float>::quiet_NaN(), 10.0f, 5.0f)
{
    validTuningRegion = gridRectangle();
    FloorSpace = gridRectangle();
    Zone = {{36, 60}, {135, 60}, {135, 95}, {36, 95}};
    exclusionLine = {{16, 60}, {32, 60}};
}

ScaledSetting& ScaledSetting::scaleVectorPoint(PointList& points, unsigned minCount)
{
    // Returning *this lets refresh chain the calls. At scale 1 the points are not clamped at all.
    if (points.size() < minCount || scale == 1.0f)
        return *this;
    for (auto& point : points) {
        // Values truncate toward zero. For example, at scale 1.414 (MaxArea 38400) the grid point
        // (159, 119) becomes (224, 168), inside the 226 x 169 image.
        const int x = static_cast<int>(static_cast<float>(point.x) * scale);
        const int y = static_cast<int>(static_cast<float>(point.y) * scale);
        point.x = x < 0 ? 0 : std::min(x, size.width - 1);
        point.y = y < 0 ? 0 : std::min(y, size.height - 1);
    }
    return *this;
}

void ScaledSetting::scaleParameter(int& value, bool odd, Range range) const
{
    // Example: a gaussian of 11 at scale 2 gives 22, which the odd rule turns into 21, inside {5,
    // 255}.
    value = static_cast<int>(static_cast<float>(value) * scale);
    if (odd && value % 2 == 0)
        value -= 1;
    value = std::min(value, range.maximum);
    value = std::max(value, range.minimum);
}

float ScaledSetting::scaleFor(int maxArea)
{
    // A MaxArea below the grid's (refused by the catalogue) still gives the grid.
    const int steps = std::max(maxArea / gridArea, 1);
    // Integer division floors the count. MaxArea 76800 gives 4 steps and scale 2, 57600 gives 3
    // steps and scale 1.732, and anything below 38400 gives scale 1.
    return static_cast<float>(std::sqrt(static_cast<double>(steps)));
}

cv::Size ScaledSetting::workingSizeFor(int maxArea)
{
    const float factor = scaleFor(maxArea);
    // Each side is truncated separately, so scale 1.732 gives 277 x 207.
    return {static_cast<int>(160.0F * factor), static_cast<int>(120.0F * factor)};
}

void ScaledSetting::refresh(const std::vector<std::shared_ptr<ZoneParam>>& zones)
{
    // scale and size must be set before any scaling or clamping below.
    scale = scaleFor(camera.getMaxArea());
    size = workingSizeFor(camera.getMaxArea());

    // The environment's zones and lines, scaled to working-image pixels below.
    static_cast<ParamTableElement::ZoneLists&>(*this) = environment;
    FloorSpace = polygonOrGrid(environment.getFloorSpace());
    ceilingHeightCalibrationZone = polygonOrGrid(environment.getCeilingHeightCalibrationZone());

    std::vector<std::shared_ptr<MultiTrackerZoneParam>> records;
    for (const auto& row : zones) {
        // Null rows are skipped, so there can be fewer records than rows. The row's 3-D columns
        // are not copied; they are recomputed from the scaled pixel lists below.
        if (!row)
            continue;
        auto record = std::make_shared<MultiTrackerZoneParam>();
        record->getCameraId() = row->getCameraId();
        record->getZone() = row->getZone();
        record->getUTurnZone() = row->getUTurnZone();
        record->getInLine() = row->getInLine();
        record->getOutLine() = row->getOutLine();
        record->getExclusionLine() = row->getExclusionLine();
        record->getAreaCountingZone() = row->getAreaCountingZone();
        record->getStaffExclusionZone() = row->getStaffExclusionZone();
        record->getQueueCounterZone() = row->getQueueCounterZone();
        record->getQueueHeadZone() = row->getQueueHeadZone();
        record->getCrossQueueParent() = row->getCrossQueueParent();
        record->getCrossQueueChild() = row->getCrossQueueChild();
        records.push_back(std::move(record));
    }

    offShiftY = static_cast<int>(static_cast<float>(camera.getOffShiftY()) * scale);

    crossRotParent = environment.getCrossRotParent();
    crossRotChild = environment.getCrossRotChild();
    // These are copied in grid units and scaled further down.
    gaussian = ideal.getGaussian();
    sgbmSADWindow = ideal.getSGBMSADWindow();
    trackSetting = ideal.getTrackSetting();
    disparity = blockMatching.getDisparity();

    // Environment zones need three points before they are scaled; a shorter list stays in grid
    // coordinates.
    scaleVectorPoint(validTuningRegion, 3)
        .scaleVectorPoint(ceilingHeightCalibrationZone, 3)
        .scaleVectorPoint(FloorSpace, 3)
        .scaleVectorPoint(FloorPointFloorSpace, 3)
        .scaleVectorPoint(jPinkPatchExclusionZone, 3)
        .scaleVectorPoint(TOFZone, 3)
        .scaleVectorPoint(TOFZoneDisplay, 3)
        .scaleVectorPoint(ExclusionTofZone, 3)
        .scaleVectorPoint(maxMissingFrameValidZone, 3)
        .scaleVectorPoint(humanDetectionZone, 3)
        .scaleVectorPoint(uTurnZone, 3)
        .scaleVectorPoint(occupancyZone, 3);

    // When XUTurn is true every u-turn zone is cleared. Otherwise an environment with no u-turn
    // zone takes the floor space, which is why FloorSpace is scaled first.
    const bool noUTurn = environment.getXUTurn();
    if (noUTurn)
        uTurnZone.clear();
    else if (environment.getUTurnZone().empty())
        uTurnZone = FloorSpace;

    // Q is computed once for all records. When it is unusable, every 3-D list comes out empty.
    const std::optional<cv::Matx44d> q = reprojection();
    const double height = environment.getHumanMaxHeight();
    const auto floor = [&](const PointList& points) {
        return q ? toFloor(points, *q, scale, height) : FloatPointList{};
    };
    for (auto& record : records) {
        scaleVectorPoint(record->getCrossQueueParent(), 3)
            .scaleVectorPoint(record->getCrossQueueChild(), 3)
            .scaleVectorPoint(record->getZone(), 3)
            .scaleVectorPoint(record->getUTurnZone(), 3)
            .scaleVectorPoint(record->getInLine(), 2)
            .scaleVectorPoint(record->getOutLine(), 2)
            .scaleVectorPoint(record->getExclusionLine(), 2)
            .scaleVectorPoint(record->getAreaCountingZone(), 3)
            .scaleVectorPoint(record->getStaffExclusionZone(), 3)
            .scaleVectorPoint(record->getQueueCounterZone(), 3)
            .scaleVectorPoint(record->getQueueHeadZone(), 3);
        // Row records follow the same u-turn rule. Their 3-D lists are built from the already
        // scaled pixel lists, so toFloor is given the scale.
        if (noUTurn)
            record->getUTurnZone().clear();
        else if (record->getUTurnZone().empty())
            record->getUTurnZone() = FloorSpace;
        record->getZone3D() = floor(record->getZone());
        record->getUTurnZone3D() = floor(record->getUTurnZone());
        record->getInLine3D() = floor(record->getInLine());
        record->getOutLine3D() = floor(record->getOutLine());
        record->getExclusionLine3D() = floor(record->getExclusionLine());
    }

    // Lines need only two points to be scaled; zones need three.
    scaleVectorPoint(CrossQueueParent, 3)
        .scaleVectorPoint(CrossQueueChild, 3)
        .scaleVectorPoint(CrossTopLeftParent, 3)
        .scaleVectorPoint(CrossTopLeftChild, 3)
        .scaleVectorPoint(Zone, 3)
        .scaleVectorPoint(InLine, 2)
        .scaleVectorPoint(OutLine, 2)
        .scaleVectorPoint(QueueCountingLine, 2)
        .scaleVectorPoint(exclusionLine, 2)
        .scaleVectorPoint(AreaCountingZone, 3)
        .scaleVectorPoint(StaffExclusionZone, 3)
        .scaleVectorPoint(QueueCounterZone, 3);

    scaleParameter(gaussian, true, {5, 255});
    scaleParameter(sgbmSADWindow, true, {5, 255});
    offShiftY = std::clamp(static_cast<int>(static_cast<float>(offShiftY) * scale), -7, 7);
    scaleParameter(disparity, false, {16, 128});
    // Only the distances scale, and speed is copied unchanged. For example, a shoulder width of 20
    // at scale 2 becomes 40, under the 255 limit.
    trackSetting.getShoulderWidth() *= scale;
    limit(trackSetting.getShoulderWidth(), 0, 255);
    trackSetting.getSensitivity() *= scale;
    limit(trackSetting.getSensitivity(), 0, 255);
    trackSetting.getMorphy() *= scale;
    limit(trackSetting.getMorphy(), 0, 40);
    trackSetting.getMinDistance() *= scale;
    limit(trackSetting.getMinDistance(), 0, 40);

    // Assigned last, converting each record to a pointer to const; readers holding earlier
    // pointers keep the old records.
    multiTrackerZoneParams.assign(records.begin(), records.end());
}

std::optional<cv::Matx44d> ScaledSetting::reprojection()
{
    cv::Mat& q = calibration.getQ();
    // A Q of another size, or one with several channels, gives no reprojection rather than a
    // failing element access.
    if (q.rows != 4 || q.cols != 4 || q.channels() != 1)
        return std::nullopt;
    // The correction writes into the calibration group's own Q. It first converts Q to 64-bit
    // floats so that at<double> is valid, and it repeats on every call.
    if (blockMatching.getQPrincipalPointCorrection()) {
        if (q.depth() != CV_64F) {
            cv::Mat converted;
            q.convertTo(converted, CV_64F);
            q = converted;
        }
        q.at<double>(0, 3) = -80.0;
        q.at<double>(1, 3) = -60.0;
    }
    const cv::Matx44d matrix(q);
    // Q(2, 3) becomes the divisor in toFloor, so a zero or non-finite value is refused here.
    if (!std::isfinite(matrix(2, 3)) || matrix(2, 3) == 0.0)
        return std::nullopt;
    return matrix;
}

ScaledSetting::FloatPointList ScaledSetting::convertZoneToThreeD(const PointList& points)
{
    const std::optional<cv::Matx44d> q = reprojection();
    if (!q)
        return {};
    return toFloor(points, *q, scale, environment.getHumanMaxHeight());
}

ScaledSetting::FloatPointList ScaledSetting::toFloor(const PointList& points, const cv::Matx44d& q, double scale,
                                                     double height)
{
    FloatPointList floor;
    floor.reserve(points.size());
    // Example: with Q(0, 3) = -80, Q(2, 3) = 400, scale 2 and height 1.8, focal is 800, and pixel
    // x 260 gives (260 - 160) * 1.8 / 800 = 0.225.
    const double focal = scale * q(2, 3);
    for (const auto& point : points) {
        const double x = (point.x + scale * q(0, 3)) * height / focal;
        const double y = (point.y + scale * q(1, 3)) * height / focal;
        floor.emplace_back(static_cast<float>(x), static_cast<float>(y));
    }
    return floor;
}

}
