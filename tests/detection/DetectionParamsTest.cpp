/*
 * Checks that a live parameter table, built from a temporary database holding every catalogue row,
 * feeds detection through one bundle. DetectionParams::fromTable refers to the table's own groups,
 * and its scaled values follow the working-image scale. The depth-map analyzer and the noise patch
 * then initialise from the same table. The development-host flag, the debug console and the
 * table's loaded state are global, so they are set before the table exists and restored after its
 * scope ends.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "detection/DepthMapAnalyzer.h"
#include "detection/DetectionParams.h"
#include "detection/PinkPatch.h"
#include "params/ParamTable.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using sqlDatabase::ParamTable;
using namespace sqlDatabase::ParamTableElement;

TEST(DetectionParamsTest, TheLiveTableGivesTheGroupsAndTheScaledValues)
{
    hostKind::setDevelopmentHost(true);
    std::ostringstream console;
    Debug::getInstance().setOutputForTesting(&console, true);
    ParamTable::resetLoadedForTesting();
    {
        testsupport::TempRoot root;
        testsupport::ParamDatabase db(root);
        // Every catalogue row at its default, a 320 x 240 working image (twice
        // the grid), a floor space and a noise-map exclusion zone on the grid
        // and a reprojection matrix for the floor form of the zone lines.
        const std::map<std::string, std::string> changed = {
            {"MaxArea", "76800"},
            {"idealSetting", "0"},
            {"FloorSpace", "40,30|119,30|119,89|40,89"},
            {"jPinkPatchExclusionZone", "10,10|20,10|20,20"},
            {"Q", "[1, 0, 0, -80; 0, 1, 0, -60; 0, 0, 0, 100; 0, 0, -0.3, 0]"}};
        ParamTable::Groups defaults;
        for (const BasicParam* group : defaults.list())
            for (const ParamTuple& row : group->getRows()) {
                std::string text = formatField(row);
                // Matrix rows get a 3 x 3 identity text. The changed values are applied after
                // this, so Q still gets its 4 x 4 reprojection matrix.
                if (row.kind() == MatrixKind)
                    text = "[1, 0, 0; 0, 1, 0; 0, 0, 1]";
                if (const auto entry = changed.find(row.name); entry != changed.end())
                    text = entry->second;
                db.put(row.name, text);
            }
        auto zone = std::make_shared<ZoneParam>();
        zone->update("cameraId", "1");
        zone->update("inLine", "40,60|119,60");
        ParamTable table(nullptr);
        // The one zone is passed to the refresh so its in line of two grid points gets a floor
        // form through Q.
        table.refresh(ParamTable::RefreshKind::Light, {zone});

        // The read lock is held for as long as the bundle and the scaled values are used below.
        const auto reader = ParamTable::lockForReading();
        const DetectionParams params = DetectionParams::fromTable(table);
        // Address equality shows the bundle refers to the table's groups rather than holding
        // copies of them.
        EXPECT_EQ(&table.getEnvironment(), &params.environment);
        EXPECT_EQ(&table.getTracking(), &params.tracking);
        EXPECT_EQ(&table.getPinkPatch(), &params.pinkPatch);
        EXPECT_EQ(&ParamTable::getRecording(), &params.recording);

        const sqlDatabase::ScaledSetting& scaled = table.getScaledSetting();
        const DetectionScaledSettings values = params.getScaled();
        EXPECT_EQ(cv::Size(320, 240), values.size);
        EXPECT_FLOAT_EQ(2.0F, values.scale);
        // Each grid corner is doubled, for example 119,89 becomes 238,178.
        EXPECT_EQ((std::vector<cv::Point>{{80, 60}, {238, 60}, {238, 178}, {80, 178}}), values.floorSpace);
        EXPECT_EQ((std::vector<cv::Point>{{20, 20}, {40, 20}, {40, 40}}), values.pinkPatchExclusionZone);
        EXPECT_EQ(scaled.getGaussian(), values.gaussian);
        EXPECT_FLOAT_EQ(scaled.getTrackSetting().getShoulderWidth(), values.shoulderWidth);
        EXPECT_FLOAT_EQ(scaled.getTrackSetting().getSensitivity(), values.minBlobArea);
        ASSERT_EQ(1U, values.zones.size());
        EXPECT_EQ(scaled.getMultiTrackerZoneParams()[0]->getInLine3D(), values.zones[0].inLine3D);
        EXPECT_EQ(2U, values.zones[0].inLine3D.size());

        DepthMapAnalyzer detector(table);
        detector.init();
        // The rectangle spans the scaled floor space inclusively: width 238 - 80 + 1 = 159 and
        // height 178 - 60 + 1 = 119.
        EXPECT_EQ(cv::Rect(80, 60, 159, 119), detector.getZoneRect());
        EXPECT_EQ(cv::Size(scaled.getGaussian(), scaled.getGaussian()), detector.getKernelSize());
        PinkPatch noise(table, PinkPatch::defaultDevicePath);
        noise.init();
        EXPECT_EQ(cv::Size(320, 240), noise.getNoiseMask().size());
    }
    // The temporary root and database have already gone out of scope, so the reset and restores
    // leave no loaded table behind for later tests.
    ParamTable::resetLoadedForTesting();
    Debug::getInstance().setOutputForTesting(nullptr, false);
    hostKind::setDevelopmentHost(std::nullopt);
}
