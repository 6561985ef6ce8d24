#pragma once

#include "params/BasicParam.h"

namespace sqlDatabase::ParamTableElement {

// The zones and lines of the environment group, as point lists. The
// environment group holds them on the 160 x 120 configuration grid, the
// scaled settings the same lists in working-image pixels.
struct ZoneLists {
    PointList validTuningRegion;
    PointList ceilingHeightCalibrationZone;
    PointList FloorSpace;
    PointList FloorPointFloorSpace;
    PointList Zone;
    PointList InLine;
    PointList OutLine;
    PointList QueueCountingLine;
    PointList exclusionLine;
    PointList AreaCountingZone;
    PointList StaffExclusionZone;
    PointList QueueCounterZone;
    PointList jPinkPatchExclusionZone;
    PointList TOFZone;
    PointList TOFZoneDisplay;
    PointList ExclusionTofZone;
    PointList maxMissingFrameValidZone;
    PointList humanDetectionZone;
    PointList uTurnZone;
    PointList occupancyZone;
    PointList CrossQueueParent;
    PointList CrossQueueChild;
    PointList CrossTopLeftParent;
    PointList CrossTopLeftChild;
};

}
