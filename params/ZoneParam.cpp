/*
 * Declares one zone-table row, a camera id plus point-list columns, and keeps the table's
 * lowercase column names alongside.
 */
#include "params/ZoneParam.h"

namespace sqlDatabase::ParamTableElement {

using namespace checks;

// Fourteen names, one per declared row below and in the same order.
const std::vector<std::string> ZoneParam::columnNames = {
    "cameraid",         "zone",          "uturnzone",        "inline",           "inline3d",
    "outline",          "outline3d",     "exclusionline",    "areacountingzone", "staffexclusionzone",
    "queuecounterzone", "queueheadzone", "crossqueueparent", "crossqueuechild"};

ZoneParam::ZoneParam()
{
    // Pixel lists are checked with grid(), so each x must lie within 0..159 and each y within
    // 0..119. The two 3-D lines accept any value, the camera id has no check, and every default is
    // an empty string.
    declare({
        // column                 field                accepted  default
        {"cameraId",              cameraId,            none(),   ""},
        {"zone",                  zone,                grid(),   ""},
        {"uTurnZone",             uTurnZone,           grid(),   ""},
        {"inLine",                inLine,              grid(),   ""},
        {"inLine3D",              inLine3D,            any(),    ""},
        {"outLine",               outLine,             grid(),   ""},
        {"outLine3D",             outLine3D,           any(),    ""},
        {"exclusionLine",         exclusionLine,       grid(),   ""},
        {"areaCountingZone",      areaCountingZone,    grid(),   ""},
        {"staffExclusionZone",    staffExclusionZone,  grid(),   ""},
        {"queueCounterZone",      queueCounterZone,    grid(),   ""},
        {"queueHeadZone",         queueHeadZone,       grid(),   ""},
        {"crossQueueParent",      crossQueueParent,    grid(),   ""},
        {"crossQueueChild",       crossQueueChild,     grid(),   ""},
    });
}

}
