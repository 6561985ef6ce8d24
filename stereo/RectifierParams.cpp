/*
 * Binds a rectifier's parameters to a live table: five groups by reference and four lambdas that
 * read the table at each call.
 */
#include "stereo/RectifierParams.h"

#include "params/ParamTable.h"

RectifierParams RectifierParams::fromTable(sqlDatabase::ParamTable& table)
{
    // Each lambda re-reads the ideal or scaled settings when called, so later changes to them are
    // seen.
    return RectifierParams{table.getCalibration(),
                           table.getBlockMatching(),
                           table.getEnvironment(),
                           table.getFacility(),
                           table.getCamera(),
                           [&table] { return table.getIdealSetting().getFOV(); },
                           [&table] { return table.getScaledSetting().getSGBMSADWindow(); },
                           [&table] { return table.getScaledSetting().getDisparity(); },
                           [&table] { return table.getScaledSetting().getFloorSpace(); }};
}
