/*
 * Checks that CameraControlParams::fromTable refers to the live parameter table's groups instead
 * of copies, and works out scale, working size and disparities from stored values. The host is
 * treated as a non-development one, debug output is captured, and the loaded table is reset before
 * and after, because all of that state is process-wide.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "camera/CameraControlParams.h"
#include "params/ParamTable.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using sqlDatabase::ParamTable;

TEST(CameraControlParamsTest, TheLiveTableGivesItsGroupsAndTheScaledValues)
{
    // The host kind is forced so the table loads as it would on a device.
    hostKind::setDevelopmentHost(false);
    std::ostringstream console;
    Debug::getInstance().setOutputForTesting(&console, true);
    ParamTable::resetLoadedForTesting();
    {
        testsupport::TempRoot root;
        testsupport::ParamDatabase db(root);
        db.put("MaxArea", "76800"); // twice the grid each way
        db.put("Disparity", "16");
        db.put("idealSetting", "0");
        db.put("StereoImageAnalyzeBaseDelay", "45");
        ParamTable table(nullptr);
        table.refresh(ParamTable::RefreshKind::Light, {});

        const CameraControlParams params = CameraControlParams::fromTable(table);
        // Matching addresses show the params hold references into the table, so later refreshes
        // are seen through them.
        EXPECT_EQ(&table.getEnvironment(), &params.environment);
        EXPECT_EQ(&table.getCamera(), &params.camera);
        EXPECT_EQ(&table.getCalibration(), &params.calibration);
        EXPECT_EQ(45, params.environment.getStereoImageAnalyzeBaseDelay());
        // MaxArea 76800 is 320 × 240, which gives scale 2 and the 320 × 240 working size; the
        // expectation pairs Disparity 16 with 32 disparities.
        EXPECT_FLOAT_EQ(2.0f, params.scale);
        EXPECT_EQ(cv::Size(320, 240), params.workingSize);
        EXPECT_EQ(32, params.disparities);
        EXPECT_EQ(table.getScaledSetting().getSGBMSADWindow(), params.blockMatchingWindow);
        EXPECT_EQ(table.getIdealSetting().getFOV(), params.idealFov);
    }
    // Reset again so later tests do not see this table, and the host kind and debug stream go back
    // to their defaults.
    ParamTable::resetLoadedForTesting();
    Debug::getInstance().setOutputForTesting(nullptr, false);
    hostKind::setDevelopmentHost(std::nullopt);
}
