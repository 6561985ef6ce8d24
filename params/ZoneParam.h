#pragma once

#include <string>
#include <vector>

#include "params/BasicParam.h"

namespace sqlDatabase::ParamTableElement {

// One counting region: a row of the zone table, parsed column by column
// (matched by column name) into its zones and lines on the 160 x 120
// configuration grid; the two floor-form lines are unbounded.
class ZoneParam : public BasicParam {
public:
    struct MultiTrackZone {
        std::string name;
        PointList points;
    };

    ZoneParam();

    // The column names in lower case, in column order.
    static const std::vector<std::string> columnNames;

    KESTRINE_PARAM_ACCESSOR(getCameraId, cameraId)
    KESTRINE_PARAM_ACCESSOR(getZone, zone)
    KESTRINE_PARAM_ACCESSOR(getUTurnZone, uTurnZone)
    KESTRINE_PARAM_ACCESSOR(getInLine, inLine)
    KESTRINE_PARAM_ACCESSOR(getInLine3D, inLine3D)
    KESTRINE_PARAM_ACCESSOR(getOutLine, outLine)
    KESTRINE_PARAM_ACCESSOR(getOutLine3D, outLine3D)
    KESTRINE_PARAM_ACCESSOR(getExclusionLine, exclusionLine)
    KESTRINE_PARAM_ACCESSOR(getAreaCountingZone, areaCountingZone)
    KESTRINE_PARAM_ACCESSOR(getStaffExclusionZone, staffExclusionZone)
    KESTRINE_PARAM_ACCESSOR(getQueueCounterZone, queueCounterZone)
    KESTRINE_PARAM_ACCESSOR(getQueueHeadZone, queueHeadZone)
    KESTRINE_PARAM_ACCESSOR(getCrossQueueParent, crossQueueParent)
    KESTRINE_PARAM_ACCESSOR(getCrossQueueChild, crossQueueChild)
    // No read fills it.
    KESTRINE_PARAM_ACCESSOR(getMultiTrackZones, multiTrackZones)

private:
    std::string cameraId;
    PointList zone;
    PointList uTurnZone;
    PointList inLine;
    FloatPointList inLine3D;
    PointList outLine;
    FloatPointList outLine3D;
    PointList exclusionLine;
    PointList areaCountingZone;
    PointList staffExclusionZone;
    PointList queueCounterZone;
    PointList queueHeadZone;
    PointList crossQueueParent;
    PointList crossQueueChild;
    std::vector<MultiTrackZone> multiTrackZones;
};

}
