/*
 * Builds the detector's settings view of one parameter table: the groups are bound by reference,
 * and the scaled values come through a function that goes back to the table on every call.
 */
#include "detection/DetectionParams.h"

#include "params/ParamTable.h"

DetectionParams DetectionParams::fromTable(sqlDatabase::ParamTable& table)
{
    // The result holds references into the table, so the table must outlive it; the recording
    // group comes from the static getter, not from this table.
    return DetectionParams{table.getEnvironment(),
                           table.getTracking(),
                           table.getBlockMatching(),
                           table.getCamera(),
                           table.getPinkPatch(),
                           table.getDisplayControl(),
                           sqlDatabase::ParamTable::getRecording(),
                           [&table] {
                               // The lambda captures the table by reference, so each getScaled
                               // call copies the scaled settings as they are at that moment.
                               const sqlDatabase::ScaledSetting& scaled = table.getScaledSetting();
                               DetectionScaledSettings values;
                               values.size = scaled.getSize();
                               values.scale = scaled.getScale();
                               values.floorSpace = scaled.getFloorSpace();
                               values.pinkPatchExclusionZone = scaled.getJPinkPatchExclusionZone();
                               values.gaussian = scaled.getGaussian();
                               values.shoulderWidth = scaled.getTrackSetting().getShoulderWidth();
                               values.minBlobArea = scaled.getTrackSetting().getSensitivity();
                               for (const auto& record : scaled.getMultiTrackerZoneParams()) {
                                   // Null zone records are skipped, so zones can have fewer
                                   // entries than the table has records.
                                   if (!record)
                                       continue;
                                   values.zones.push_back({record->getInLine3D(), record->getOutLine3D(),
                                                           record->getZone3D(), record->getUTurnZone3D(),
                                                           record->getExclusionLine3D()});
                               }
                               return values;
                           }};
}
