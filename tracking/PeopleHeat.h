#pragma once

#include <ctime>
#include <memory>

#include <opencv2/core.hpp>

#include "tracking/PeopleAreaCounting.h"

namespace tckPpl {

class TrackerEnvironmentInterface;

// What a heat person's visit amounts to when it is deleted.
struct HeatAction {
    // The first row: each flag of the zone and the area.
    unsigned passedByZone = 0;
    unsigned engagedZone = 0;
    unsigned passedByArea = 0;
    unsigned engagedArea = 0;
    // The second row, when the visit falls in one of the named cases; its
    // name ("engaged both", ...) is empty otherwise.
    const char* secondCase = "";
    unsigned secondPassedByZone = 0;
    unsigned secondEngagedZone = 0;
    unsigned secondPassedByArea = 0;
    unsigned secondEngagedArea = 0;
    bool secondAreaDwell = false;
};

// The person record of the heat trackers: an area-counting person that also
// measures how long and how far it moved in the tracking zone while it was
// not held as noise, and when it last entered and left the area-counting
// zone. Its moves add heat to the heat map of its tracker.
class PeopleHeat : public PeopleAreaCounting {
public:
    PeopleHeat(const tckCmn::humanPoint& first, unsigned short id);

    std::shared_ptr<PeopleAreaCounting> clone() const override;

    // The move of a three-dimensional person, except that the missed flag and
    // the human score stay as they are, the moved distance grows on every
    // move, and a move made while not held as noise adds to the zone figures.
    void move(float& dt, const tckCmn::humanPoint* point) override;

    // One move of a heat tracker: heat for a detected person of status 2 or
    // more, the area stamps (`now`, seconds), the area time, then the move.
    // True when heat was added.
    bool moveWithHeatCounting(const float& dt, const cv::Mat& floorMap, cv::Mat& heatMap, const float& floorCellSize,
                              cv::Vec2f floorOffset, const tckCmn::humanPoint* detection, bool inZone,
                              std::time_t now);

    // The rows of a deleted person with enough dwell (heat rows and the
    // area's dwell event).
    virtual void recordHeatAction(TrackerEnvironmentInterface& environment, double floorArea, float areaRatio);

    // How a visit is classified: frameCounted seconds, floor area (m²) and
    // area ratio as the tracker has them.
    static HeatAction classify(float zoneDwell, float zoneDistance, float areaTime, float frameCounted,
                               double floorArea, float areaRatio);

    float zoneDistance = 0.0F;
    float zoneDwell = 0.0F;
    int zoneFrames = 0;
    std::time_t areaEntryTime = 0;
    std::time_t areaExitTime = 0;

protected:
    PeopleHeat(const PeopleHeat& other) = default;
};

}
