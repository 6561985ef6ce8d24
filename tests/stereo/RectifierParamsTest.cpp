/*
 * Checks that RectifierParams built from a loaded ParamTable points at the table's own block
 * matching and camera groups and scales the disparity count with the working image. It also checks
 * that a Rectifier built from the same table carries those settings into its matcher, working size
 * and floor box. The test writes every catalogue row at its default into a temporary param
 * database and overrides a few rows and all matrix rows. It then refreshes the table and reads it
 * under the read lock. The global host kind, debug output and loaded-table state are set before
 * the test and reset after it.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "params/ParamTable.h"
#include "storage/SqlDatabase.h"
#include "stereo/Rectifier.h"
#include "stereo/RectifierParams.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using sqlDatabase::ParamTable;
using namespace sqlDatabase::ParamTableElement;

TEST(RectifierParamsTest, TheLiveTableGivesTheScaledMatcherSettingsAndFloorBox)
{
    hostKind::setDevelopmentHost(false);
    std::ostringstream console;
    Debug::getInstance().setOutputForTesting(&console, true);
    // Drops any table loaded by an earlier test, so the refresh below reads this test's database.
    ParamTable::resetLoadedForTesting();
    {
        // This scope ends the temporary root and database before the global resets that follow it.
        testsupport::TempRoot root;
        testsupport::ParamDatabase db(root);
        // Every catalogue row at its default, a 320 x 240 working image (twice
        // the grid), a floor space on the grid and a calibration that loads.
        const std::map<std::string, std::string> changed = {
            {"MaxArea", "76800"}, {"idealSetting", "0"}, {"Disparity", "16"},
            {"SGBMSADWindow", "7"}, {"FloorSpace", "40,30|119,30|119,89|40,89"}};
        // Default-constructed groups list every catalogue row with its default value, which
        // formatField turns into the row's text.
        ParamTable::Groups defaults;
        for (const BasicParam* group : defaults.list())
            for (const ParamTuple& row : group->getRows()) {
                std::string text = formatField(row);
                // Matrix rows become 3 x 3 identities, except Q, whose last column puts the
                // principal point at (80, 60) on the 160 x 120 grid.
                if (row.kind() == MatrixKind)
                    text = row.name == "Q" ? "[1, 0, 0, -80; 0, 1, 0, -60; 0, 0, 0, 100; 0, 0, -0.3, 0]"
                                           : "[1, 0, 0; 0, 1, 0; 0, 0, 1]";
                if (const auto entry = changed.find(row.name); entry != changed.end())
                    text = entry->second;
                db.put(row.name, text);
            }
        ParamTable table(nullptr);
        table.refresh(ParamTable::RefreshKind::Light, {});

        // The read lock lives to the end of the scope, so it covers fromTable and every getter
        // below.
        const auto reader = ParamTable::lockForReading();
        const RectifierParams params = RectifierParams::fromTable(table);
        // These compare addresses: the params refer to the table's groups rather than holding
        // copies.
        EXPECT_EQ(&table.getBlockMatching(), &params.blockMatching);
        EXPECT_EQ(&table.getCamera(), &params.camera);
        EXPECT_EQ(table.getIdealSetting().getFOV(), params.getFovIndex());
        // MaxArea 76800 is 320 x 240, twice the 160 x 120 grid, so Disparity 16 becomes 32.
        EXPECT_EQ(32, params.getNumberOfDisparities()) << "Disparity scaled with the image";
        EXPECT_EQ(table.getScaledSetting().getSGBMSADWindow(), params.getBlockSize());

        std::shared_ptr<ThreeDCalculation::Camera> camera;
        Rectifier rect(table, camera);
        rect.init();
        EXPECT_EQ(32, rect.getBlockMatcher()->getNumDisparities());
        EXPECT_EQ(params.getBlockSize(), rect.getBlockMatcher()->getBlockSize());
        // A 640 x 240 side-by-side frame gives 320 x 240 halves, which MaxArea 76800 keeps at full
        // size.
        rect.prepareSize({640, 240});
        EXPECT_EQ(cv::Size(320, 240), rect.getWorkingSize());
        // The FloorSpace corners (40, 30) and (119, 89) double to (80, 60) and (238, 178); the
        // inclusive box is 238 - 80 + 1 = 159 wide and 178 - 60 + 1 = 119 high.
        EXPECT_EQ(cv::Rect(80, 60, 159, 119), rect.getFloorBox()) << "the floor space scaled point by point";
        EXPECT_FALSE(rect.isCalibrated()) << "identity matrices are no stereo calibration";
    }
    ParamTable::resetLoadedForTesting();
    Debug::getInstance().setOutputForTesting(nullptr, false);
    hostKind::setDevelopmentHost(std::nullopt);
}
