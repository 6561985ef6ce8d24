/*
 * Checks ScaledSetting, which takes base values from the parameter groups and an IdealSetting and
 * derives values for the larger image. It derives a scale from the camera's max area, zones and
 * lines scaled and clipped to the scaled image, stereo and tracking values with their limits,
 * per-zone records from ZoneParam rows, and floor-plane (3-D) forms of those records through the
 * calibration's reprojection matrix. The fixture sets fixed base values, and withMaxArea always
 * refreshes ideal before scaled, because scaled reads what ideal computed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "params/ScaledSetting.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"

using sqlDatabase::IdealSetting;
using sqlDatabase::ScaledSetting;
using namespace sqlDatabase::ParamTableElement;

namespace {

using Zones = std::vector<std::shared_ptr<ZoneParam>>;

class ScaledSettingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Debug output is collected in console for each test and detached again in TearDown.
        Debug::getInstance().setOutputForTesting(&console, false);
        blockMatching.getIdealSetting() = false;
        blockMatching.getGaussian() = 11;
        blockMatching.getSGBMSADWindow() = 7;
        blockMatching.getDisparity() = 64;
        tracking.getShoulderWidth() = 20;
        tracking.getSensitivity() = 10;
        environment.getHumanMaxHeight() = 2.0f;
        environment.getXUTurn() = false;
        // Only ideal is refreshed here; scaled keeps its built-in defaults until a test calls
        // withMaxArea.
        ideal.refresh();
    }
    void TearDown() override { Debug::getInstance().setOutputForTesting(nullptr, false); }

    // The order matters: the max area first, then ideal.refresh, then scaled.refresh with the zone
    // rows that become its records.
    void withMaxArea(int maxArea, const Zones& zones = {})
    {
        camera.getMaxArea() = maxArea;
        ideal.refresh();
        scaled.refresh(zones);
    }

    // Builds one ZoneParam row; every listed column must be accepted, but the cameraId update is
    // not checked.
    static std::shared_ptr<ZoneParam> zoneRow(const std::string& id, std::initializer_list<std::pair<const char*, const char*>> columns)
    {
        auto row = std::make_shared<ZoneParam>();
        row->update("cameraId", id.c_str());
        for (const auto& [name, value] : columns)
            EXPECT_NE(ValueRejected, row->update(name, value)) << name;
        return row;
    }

    // A reprojection matrix with principal point (cx, cy) and focal length f.
    static cv::Mat reprojection(double cx, double cy, double f)
    {
        // Rows 0 and 1 hold -cx and -cy in the last column and row 2 holds f there, which is the
        // layout the floor-form expectations below are computed from.
        return (cv::Mat_<double>(4, 4) << 1, 0, 0, -cx, 0, 1, 0, -cy, 0, 0, 0, f, 0, 0, -0.3, 0);
    }

    testsupport::TempRoot root;
    std::ostringstream console;
    EnvironmentParam environment;
    CameraParam camera;
    BlockMatchingParam blockMatching;
    TrackingParam tracking;
    CalibrationParam calibration;
    // ideal and scaled hold references to the groups above, which works only because members are
    // built in declaration order and those groups come first.
    IdealSetting ideal{nullptr, environment, camera, blockMatching, tracking};
    ScaledSetting scaled{environment, camera, ideal, blockMatching, calibration};
};

}

// Before any refresh scaled reports fixed defaults laid out on the 160 x 120 grid, whose tuning
// region spans 0..159 by 0..119.
TEST_F(ScaledSettingTest, DefaultsHoldUntilTheFirstRefresh)
{
    EXPECT_FLOAT_EQ(1.0f, scaled.getScale());
    EXPECT_EQ(cv::Size(0, 0), scaled.getSize());
    EXPECT_EQ((PointList{{36, 60}, {135, 60}, {135, 95}, {36, 95}}), scaled.getZone());
    EXPECT_EQ((PointList{{16, 60}, {32, 60}}), scaled.getExclusionLine());
    EXPECT_EQ((PointList{{0, 0}, {159, 0}, {159, 119}, {0, 119}}), scaled.getValidTuningRegion());
    EXPECT_EQ(16, scaled.getDisparity());
    EXPECT_TRUE(std::isnan(scaled.getTrackSetting().getMorphy()));
}

// Fills the zone with the full grid so that its third point traces how the bottom-right corner
// moves with each scale.
TEST_F(ScaledSettingTest, ScaleAndStereoValuesFollowMaxArea)
{
    environment.getZone() = {{0, 0}, {159, 0}, {159, 119}, {0, 119}};
    camera.getOffShiftY() = 3;
    struct Case {
        int maxArea;
        float scale;
        cv::Size size;
        cv::Point corner;
        int gaussian, window, disparity, offShiftY;
        float shoulderWidth, minDistance;
    };
    // The expected scales fit sqrt(floor(maxArea / 19200)), so 38399 still gives 1 and 50000 gives
    // sqrt(2). For sqrt(2): the size is 160 x 1.414 = 226 and 120 x 1.414 = 169, the corner is 224
    // and 168 from 159 and 119, the window is 7 x 1.414 = 9.9 -> 9, and the gaussian is 15. At
    // scale 2 the gaussian is 22 -> 21 and the window 14 -> 13, so both stay odd. The disparity is
    // capped at 128.
    const Case cases[] = {
        {19200, 1.0f, {160, 120}, {159, 119}, 11, 7, 64, 3, 20, 5},
        {38399, 1.0f, {160, 120}, {159, 119}, 11, 7, 64, 3, 20, 5},
        {50000, std::sqrt(2.0f), {226, 169}, {224, 168}, 15, 9, 90, 5, 20 * std::sqrt(2.0f), 5 * std::sqrt(2.0f)},
        {76800, 2.0f, {320, 240}, {318, 238}, 21, 13, 128, 7, 40, 10},
        {172800, 3.0f, {480, 360}, {477, 357}, 33, 21, 128, 7, 60, 15},
        {691200, 6.0f, {960, 720}, {954, 714}, 65, 41, 128, 7, 120, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxArea);
        withMaxArea(c.maxArea);
        EXPECT_FLOAT_EQ(c.scale, scaled.getScale());
        EXPECT_EQ(c.size, scaled.getSize());
        // Index 2 is the bottom-right corner of the full-grid zone set above.
        EXPECT_EQ(c.corner, scaled.getZone().at(2));
        EXPECT_EQ(c.gaussian, scaled.getGaussian());
        EXPECT_EQ(c.window, scaled.getSGBMSADWindow());
        EXPECT_EQ(c.disparity, scaled.getDisparity());
        EXPECT_EQ(c.offShiftY, scaled.getOffShiftY());
        EXPECT_FLOAT_EQ(c.shoulderWidth, scaled.getTrackSetting().getShoulderWidth());
        EXPECT_FLOAT_EQ(c.minDistance, scaled.getTrackSetting().getMinDistance());
        EXPECT_TRUE(std::isnan(scaled.getTrackSetting().getMorphy()));
        EXPECT_EQ(0, scaled.getTrackSetting().getSpeed());
    }

    // OffShiftY is scaled twice, truncating each time: 3 -> 9 -> 27, limited to 7.
    camera.getOffShiftY() = -2;
    withMaxArea(172800);
    // -2 -> -6 -> -18 shows the limit of 7 holds for negative shifts too.
    EXPECT_EQ(-7, scaled.getOffShiftY());
    camera.getOffShiftY() = 1;
    withMaxArea(50000);
    EXPECT_EQ(1, scaled.getOffShiftY()) << "1 x 1.414 -> 1 -> 1";

    // Limits of the stereo and tracking values.
    blockMatching.getDisparity() = 16;
    blockMatching.getGaussian() = 101;
    blockMatching.getSGBMSADWindow() = 5;
    tracking.getShoulderWidth() = 50;
    withMaxArea(172800);
    // At scale 3: disparity 16 x 3 = 48, window 5 x 3 = 15 and shoulder width 50 x 3 = 150 are all
    // inside their limits.
    EXPECT_EQ(48, scaled.getDisparity());
    EXPECT_EQ(255, scaled.getGaussian()) << "303 is limited";
    EXPECT_EQ(15, scaled.getSGBMSADWindow());
    EXPECT_FLOAT_EQ(150, scaled.getTrackSetting().getShoulderWidth());
    withMaxArea(691200);
    // 50 x 6 = 300 is limited to 255, while disparity 16 x 6 = 96 stays under its cap of 128.
    EXPECT_FLOAT_EQ(255, scaled.getTrackSetting().getShoulderWidth());
    EXPECT_EQ(96, scaled.getDisparity());
}

// At scale 2, (-3,5) -> (-6,10) is clamped to (0,10), (200,150) -> (400,300) is clamped to
// (319,239), and (10,119) -> (20,238) lies inside.
TEST_F(ScaledSettingTest, PointsAreLimitedToTheImageAndShortListsStayOnTheGrid)
{
    environment.getAreaCountingZone() = {{-3, 5}, {200, 150}, {10, 119}};
    environment.getInLine() = {{10, 10}};
    environment.getOutLine() = {{10, 10}, {20, 20}};
    environment.getZone() = {{10, 10}, {20, 20}};
    environment.getTOFZone() = {{1, 1}, {2, 2}};
    environment.getHumanDetectionZone() = {{1, 1}, {2, 2}, {3, 1}};
    withMaxArea(76800);
    EXPECT_EQ((PointList{{0, 10}, {319, 239}, {20, 238}}), scaled.getAreaCountingZone());
    EXPECT_EQ((PointList{{10, 10}}), scaled.getInLine()) << "one point is not a line";
    EXPECT_EQ((PointList{{20, 20}, {40, 40}}), scaled.getOutLine());
    EXPECT_EQ((PointList{{10, 10}, {20, 20}}), scaled.getZone()) << "two points are not an area";
    // The TOF zone is also an area, so two points leave it unscaled, unlike the two-point out
    // line.
    EXPECT_EQ((PointList{{1, 1}, {2, 2}}), scaled.getTOFZone());
    EXPECT_EQ((PointList{{2, 2}, {4, 4}, {6, 2}}), scaled.getHumanDetectionZone());

    // The expectations treat the second argument as the fewest points a list needs to be scaled:
    // with two points, 3 leaves the list as it is, while 2 doubles it and clamps (-1,-1) to (0,0).
    std::vector<cv::Point> list = {{80, 60}, {-1, -1}};
    scaled.scaleVectorPoint(list, 3);
    EXPECT_EQ((PointList{{80, 60}, {-1, -1}}), list);
    scaled.scaleVectorPoint(list, 2);
    EXPECT_EQ((PointList{{160, 120}, {0, 0}}), list);
}

// Empty, two-point, collinear and repeated-point shapes all give the scaled grid rectangle, whose
// far corner (318,238) is 2 x (159,119).
TEST_F(ScaledSettingTest, DegenerateFloorSpaceBecomesTheGridRectangle)
{
    const PointList grid2x = {{0, 0}, {318, 0}, {318, 238}, {0, 238}};
    const PointList shapes[] = {{}, {{10, 10}, {50, 50}}, {{10, 10}, {20, 20}, {30, 30}}, {{5, 5}, {5, 5}, {5, 5}}};
    for (const auto& shape : shapes) {
        environment.getFloorSpace() = shape;
        environment.getCeilingHeightCalibrationZone() = shape;
        withMaxArea(76800);
        EXPECT_EQ(grid2x, scaled.getFloorSpace()) << shape.size();
        EXPECT_EQ(grid2x, scaled.getCeilingHeightCalibrationZone());
    }
    // A real triangle is scaled point by point, while the two-point tuning region is kept as
    // given.
    environment.getFloorSpace() = {{10, 10}, {50, 10}, {50, 40}};
    environment.getValidTuningRegion() = {{10, 10}, {20, 10}};
    withMaxArea(76800);
    EXPECT_EQ((PointList{{20, 20}, {100, 20}, {100, 80}}), scaled.getFloorSpace());
    EXPECT_EQ((PointList{{10, 10}, {20, 10}}), scaled.getValidTuningRegion()) << "copied as it is, too short to scale";
}

// The nullptr entry is skipped, so two records come from three entries, in their original order.
TEST_F(ScaledSettingTest, ZoneRowsBecomeScaledRecordsWithUTurnDefault)
{
    environment.getFloorSpace() = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    environment.getUTurnZone().clear();
    const Zones zones = {
        zoneRow("A", {{"zone", "10,10|50,10|50,40"}, {"inLine", "10,20|50,20"}, {"queueHeadZone", "1,1|2,1|2,2"}}),
        nullptr,
        zoneRow("B", {{"zone", "10,10|20,20"}, {"uTurnZone", "0,0|10,0|10,10"}, {"exclusionLine", "5,5"}}),
    };
    withMaxArea(76800, zones);
    const auto& records = scaled.getMultiTrackerZoneParams();
    ASSERT_EQ(2u, records.size());
    const auto& a = *records[0];
    const auto& b = *records[1];
    EXPECT_EQ("A", a.getCameraId());
    EXPECT_EQ((PointList{{20, 20}, {100, 20}, {100, 80}}), a.getZone());
    EXPECT_EQ((PointList{{20, 40}, {100, 40}}), a.getInLine());
    // The queue head zone is scaled like the zone: (1,1) -> (2,2).
    EXPECT_EQ((PointList{{2, 2}, {4, 2}, {4, 4}}), a.getQueueHeadZone());
    EXPECT_EQ(scaled.getFloorSpace(), a.getUTurnZone()) << "an empty u-turn zone takes the floor space";
    EXPECT_EQ(scaled.getFloorSpace(), scaled.getUTurnZone());
    EXPECT_EQ((PointList{{10, 10}, {20, 20}}), b.getZone()) << "two points stay on the grid";
    // B's own u-turn zone has three points, so it is scaled even though B's two-point zone is not.
    EXPECT_EQ((PointList{{0, 0}, {20, 0}, {20, 20}}), b.getUTurnZone());
    EXPECT_EQ((PointList{{5, 5}}), b.getExclusionLine());
    // An empty reprojection matrix gives no floor forms.
    EXPECT_TRUE(a.getZone3D().empty()) << "no calibration yet";

    // With XUTurn set, every u-turn zone is emptied, both on scaled and in each record, even
    // though a u-turn zone is given.
    environment.getXUTurn() = true;
    environment.getUTurnZone() = {{0, 0}, {10, 0}, {10, 10}};
    calibration.getQ() = reprojection(80, 60, 100);
    withMaxArea(76800, zones);
    EXPECT_TRUE(scaled.getUTurnZone().empty());
    for (const auto& record : scaled.getMultiTrackerZoneParams()) {
        EXPECT_TRUE(record->getUTurnZone().empty());
        EXPECT_TRUE(record->getUTurnZone3D().empty());
        // The matrix set just above is usable, so zone floor forms now appear.
        EXPECT_FALSE(record->getZone3D().empty());
    }
}

// With cx 70 and f 100, zone point (80,60) is scaled to (160,120): (160 - 140) x 2 / 200 = 0.2 for
// x and (120 - 100) / 100 = 0.2 for y. Point (130,60) becomes (260,120) and gives 1.2.
TEST_F(ScaledSettingTest, FloorFormThroughTheReprojectionMatrix)
{
    calibration.getQ() = reprojection(70, 50, 100);
    environment.getFloorSpace() = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    const Zones zones = {zoneRow("A", {{"zone", "80,60|130,60|130,110"}, {"inLine", "90,60|90,110"}})};
    withMaxArea(76800, zones);
    // (x + 2 * -70) * 2.0 / (2 * 100), (y + 2 * -50) * 2.0 / 200, from the scaled points.
    const auto& record = *scaled.getMultiTrackerZoneParams().at(0);
    ASSERT_EQ(3u, record.getZone3D().size());
    EXPECT_FLOAT_EQ(0.2f, record.getZone3D()[0].x);
    EXPECT_FLOAT_EQ(0.2f, record.getZone3D()[0].y);
    EXPECT_FLOAT_EQ(1.2f, record.getZone3D()[1].x);
    EXPECT_FLOAT_EQ(1.2f, record.getZone3D()[2].y);
    EXPECT_EQ(2u, record.getInLine3D().size());
    EXPECT_EQ(4u, record.getUTurnZone3D().size());
    // The u-turn zone defaults to the scaled floor space, whose corner (0,0) gives (0 - 140) / 100
    // = -1.4.
    EXPECT_FLOAT_EQ(-1.4f, record.getUTurnZone3D()[0].x) << "the corner of the scaled floor space";
    EXPECT_FLOAT_EQ(-70, calibration.getQ().at<double>(0, 3)) << "no correction asked";

    // With correction on, the principal point is moved to the centre of the 160 x 120 grid: (160 -
    // 160) / 100 = 0 and (260 - 160) / 100 = 1.
    blockMatching.getQPrincipalPointCorrection() = true;
    // A cv::Mat copy shares its data, so this header sees any change made to the group's matrix.
    const cv::Mat shared = calibration.getQ();
    withMaxArea(76800, zones);
    const auto& corrected = *scaled.getMultiTrackerZoneParams().at(0);
    EXPECT_FLOAT_EQ(0.0f, corrected.getZone3D()[0].x);
    EXPECT_FLOAT_EQ(0.0f, corrected.getZone3D()[0].y);
    EXPECT_FLOAT_EQ(1.0f, corrected.getZone3D()[1].x);
    EXPECT_DOUBLE_EQ(-80.0, shared.at<double>(0, 3)) << "the group's matrix is corrected in place";
    EXPECT_DOUBLE_EQ(-60.0, shared.at<double>(1, 3));

    // The point is taken in scaled coordinates; with the corrected centre, (160,120) maps to 0.
    const auto single = scaled.convertZoneToThreeD({{160, 120}});
    ASSERT_EQ(1u, single.size());
    EXPECT_FLOAT_EQ(0.0f, single[0].x);

    // A single-precision matrix is read too, giving the same 1.0 for (260,120) with cx 80.
    cv::Mat singlePrecision;
    reprojection(80, 60, 100).convertTo(singlePrecision, CV_32F);
    calibration.getQ() = singlePrecision;
    blockMatching.getQPrincipalPointCorrection() = false;
    withMaxArea(76800, zones);
    EXPECT_FLOAT_EQ(1.0f, scaled.getMultiTrackerZoneParams().at(0)->getZone3D()[1].x);
}

// Correction is on so that it is also shown not to make these matrices usable.
TEST_F(ScaledSettingTest, UnusableReprojectionMatricesGiveNoFloorForm)
{
    blockMatching.getQPrincipalPointCorrection() = true;
    const Zones zones = {zoneRow("A", {{"zone", "80,60|130,60|130,110"}, {"inLine", "90,60|90,110"}})};
    // An empty matrix, the wrong sizes, all zeros, two channels and a NaN focal length must each
    // give no floor forms.
    const cv::Mat matrices[] = {
        cv::Mat(),
        (cv::Mat_<double>(1, 1) << 5),
        cv::Mat::eye(3, 3, CV_64F),
        cv::Mat::zeros(4, 4, CV_64F),
        cv::Mat(4, 4, CV_64FC2, cv::Scalar(1, 1)),
        reprojection(80, 60, std::nan("")),
    };
    for (const auto& matrix : matrices) {
        // The label is the row count, so the last four cases all show as 4.
        SCOPED_TRACE(matrix.rows);
        calibration.getQ() = matrix.clone();
        withMaxArea(76800, zones);
        const auto& record = *scaled.getMultiTrackerZoneParams().at(0);
        EXPECT_TRUE(record.getZone3D().empty());
        EXPECT_TRUE(record.getInLine3D().empty());
        EXPECT_TRUE(record.getUTurnZone3D().empty());
        // The 2-D zone is still built when its floor form is not.
        EXPECT_EQ(3u, record.getZone().size());
        EXPECT_TRUE(scaled.convertZoneToThreeD({{1, 1}}).empty());
    }
}

// Records are shared pointers, so a record held from an earlier refresh, or by a copy of the whole
// setting, keeps its contents after later refreshes.
TEST_F(ScaledSettingTest, RecordsOfEarlierRefreshesStayAsTheyWere)
{
    withMaxArea(76800, {zoneRow("A", {{"zone", "10,10|50,10|50,40"}})});
    const ScaledSetting::ZoneRecord kept = scaled.getMultiTrackerZoneParams().at(0);
    // The copy also keeps the scale of 2 it had when it was taken.
    const ScaledSetting copy = scaled;

    withMaxArea(19200, {zoneRow("B", {{"zone", "1,1|5,1|5,5"}})});
    EXPECT_EQ("A", kept->getCameraId());
    EXPECT_EQ((PointList{{20, 20}, {100, 20}, {100, 80}}), kept->getZone());
    EXPECT_EQ(kept, copy.getMultiTrackerZoneParams().at(0)) << "a copy shares the records";
    EXPECT_FLOAT_EQ(2.0f, copy.getScale());
    EXPECT_EQ("B", scaled.getMultiTrackerZoneParams().at(0)->getCameraId());

    // An empty row list leaves no records.
    withMaxArea(19200, {});
    EXPECT_TRUE(scaled.getMultiTrackerZoneParams().empty());
}
