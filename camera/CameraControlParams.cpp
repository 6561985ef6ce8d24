/*
 * Builds the camera control's parameter view in one table.read call, so the three live groups and
 * the scaled and ideal values are taken from the same table state.
 */
#include "camera/CameraControlParams.h"

#include "params/ParamTable.h"

CameraControlParams CameraControlParams::fromTable(const sqlDatabase::ParamTable& table)
{
    return table.read([&table](const sqlDatabase::ParamTable&) {
        const auto& scaled = table.getScaledSetting();
        // The three groups are bound by reference to the table's members; the fields set below are
        // copies taken now and do not follow later table changes.
        CameraControlParams params{table.getEnvironment(), table.getCamera(), table.getCalibration()};
        params.scale = scaled.getScale();
        params.workingSize = scaled.getSize();
        params.disparities = scaled.getDisparity();
        params.blockMatchingWindow = scaled.getSGBMSADWindow();
        params.idealFov = table.getIdealSetting().getFOV();
        return params;
    });
}
