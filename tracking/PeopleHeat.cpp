/*
 * Extends the area-counting person with heat-map and zone bookkeeping for the heat trackers. Each
 * frame, moveWithHeatCounting adds dt to the heat cell under a detected person and updates the
 * area entry and exit stamps and the area time. It then calls the overridden move, which keeps the
 * missed flag and human score unchanged while adding to the zone distance, dwell and frames. For a
 * deletable person with enough dwell, recordHeatAction classifies the visit and writes one or two
 * heat rows and, when stamped, an area dwell event.
 */
#include "tracking/PeopleHeat.h"

#include <cmath>
#include <iostream>

#include "tracking/TrackerEnvironmentInterface.h"
#include "util/Debug.h"

namespace tckPpl {

namespace {

constexpr int heatFromStatus = 2;
constexpr int minimumZoneFrames = 8;
constexpr float minimumZoneDwell = 1.0F;
constexpr float passingDistance = 1.0F;

// The cell index of a floor coordinate, or -1 when it is outside 0..count-1
// (or not a number).
int cellIndex(float coordinate, float offset, float cell, int count)
{
    // For example, coordinate 1.3, offset 0.5 and cell 0.25 give floor(7.2) = 7; a NaN fails index
    // >= 0 and gives -1.
    const double index = std::floor((static_cast<double>(coordinate) + offset) / cell);
    if (!(index >= 0.0) || index >= count)
        return -1;
    return static_cast<int>(index);
}

}

PeopleHeat::PeopleHeat(const tckCmn::humanPoint& first, unsigned short id) : PeopleAreaCounting(first, id, nullptr) {}

std::shared_ptr<PeopleAreaCounting> PeopleHeat::clone() const
{
    return std::shared_ptr<PeopleAreaCounting>(new PeopleHeat(*this));
}

void PeopleHeat::move(float& dt, const tckCmn::humanPoint* point)
{
    // Saves the fields the base move changes and restores them afterwards, so only the path,
    // filter and other counters keep its effect.
    const bool missedBefore = missedNow;
    const float scoreSum = humanScoreSum;
    const int scoreCount = humanScoreCount;
    const float movedBefore = movedDistance;
    People3d::move(dt, point);
    missedNow = missedBefore;
    humanScoreSum = scoreSum;
    humanScoreCount = scoreCount;
    // lastStep is added whether or not measuringMove is set.
    movedDistance = movedBefore + lastStep;
    // Zone figures grow only once edgeHoldFrames has counted down to zero in the base move.
    if (edgeHoldFrames == 0) {
        zoneDistance += lastStep;
        zoneDwell += dt;
        ++zoneFrames;
    }
}

bool PeopleHeat::moveWithHeatCounting(const float& dt, const cv::Mat& floorMap, cv::Mat& heatMap,
                                      const float& floorCellSize, cv::Vec2f floorOffset,
                                      const tckCmn::humanPoint* detection, bool inZone, std::time_t now)
{
    bool heated = false;
    // Heat needs a detection, both maps, status 2 or more, a positive cell size and the expected
    // map types: two floats of image position per floor cell, and one float per heat pixel.
    if (detection != nullptr && !floorMap.empty() && !heatMap.empty() && status >= heatFromStatus &&
        floorCellSize > 0.0F && floorMap.type() == CV_32FC2 && heatMap.type() == CV_32FC1) {
        const int c = cellIndex(detection->position.x, floorOffset[0], floorCellSize, floorMap.cols);
        const int r = cellIndex(detection->position.y, floorOffset[1], floorCellSize, floorMap.rows);
        if (c >= 0 && r >= 0) {
            const cv::Vec2f pixel = floorMap.at<cv::Vec2f>(r, c);
            // A floor cell mapped to (-1, -1) has no image position.
            const bool unmapped = pixel[0] == -1.0F && pixel[1] == -1.0F;
            const int x = static_cast<int>(std::floor(pixel[0]));
            const int y = static_cast<int>(std::floor(pixel[1]));
            if (!unmapped && x >= 0 && y >= 0 && x < heatMap.cols && y < heatMap.rows) {
                float& cell = heatMap.at<float>(y, x);
                // A negative cell restarts from zero before the dwell is added.
                if (cell < 0.0F)
                    cell = 0.0F;
                cell += dt;
                heated = true;
            }
        }
    }

    // The stamps compare with the flag from the previous frame, before it is updated below.
    if (inZone && !inArea)
        areaEntryTime = now;
    if (!inZone && inArea)
        areaExitTime = now;

    if (detection != nullptr) {
        // Area time grows only on a detected frame inside the zone that follows a frame already
        // inside. A missed frame clears the flag, so the next detection inside stamps a new entry.
        if (inZone && inArea)
            areaTime += dt;
        inArea = inZone;
    } else {
        inArea = false;
    }
    // move takes dt by non-const reference, so a local copy is passed.
    float step = dt;
    move(step, detection);
    return heated;
}

HeatAction PeopleHeat::classify(float zoneDwell, float zoneDistance, float areaTime, float frameCounted,
                                double floorArea, float areaRatio)
{
    HeatAction action;
    // For example, areaRatio 0.5 and frameCounted 4 give an area limit of 2 seconds.
    const float areaLimit = areaRatio * frameCounted;
    // The distance (metres) is compared with half the floor area (square
    // metres) as the heat reports have always done.
    const bool walked = zoneDistance > passingDistance || static_cast<double>(zoneDistance) > 0.5 * floorArea;
    action.engagedZone = zoneDwell > frameCounted ? 1 : 0;
    action.passedByZone = action.engagedZone == 0 && walked ? 1 : 0;
    action.engagedArea = areaTime > areaLimit ? 1 : 0;
    action.passedByArea = action.engagedArea == 0 && areaTime > 0.0F ? 1 : 0;

    auto second = [&action](const char* name, unsigned a, unsigned b, unsigned c, unsigned d, bool areaDwell) {
        action.secondCase = name;
        action.secondPassedByZone = a;
        action.secondEngagedZone = b;
        action.secondPassedByArea = c;
        action.secondEngagedArea = d;
        action.secondAreaDwell = areaDwell;
    };
    const bool engagedTrack = zoneDwell > frameCounted;
    // The cases are checked in order, with an engaged track before walking. A visit that is
    // neither engaged nor walked leaves the name empty, so no second row is written.
    if (areaTime != 0.0F && engagedTrack) {
        if (areaTime > areaLimit)
            second(" engaged both", 0, 1, 0, 1, true);
        else
            second(" engaged track passed by area", 0, 1, 1, 0, true);
    } else if (areaTime != 0.0F && walked) {
        if (areaTime > areaLimit)
            second(" engaged area passed by track", 1, 0, 0, 1, true);
        else
            second(" passed by both", 1, 0, 1, 0, true);
    } else if (areaTime == 0.0F && engagedTrack) {
        second(" engaged in tracking zone only", 0, 1, 0, 0, false);
    } else if (areaTime == 0.0F && walked) {
        second(" passed by tracking zone only", 1, 0, 0, 0, false);
    }
    return action;
}

void PeopleHeat::recordHeatAction(TrackerEnvironmentInterface& environment, double floorArea, float areaRatio)
{
    // Only deletable persons with more than 1 s of zone dwell and more than 8 zone frames are
    // recorded.
    if (!deletable || !(zoneDwell > minimumZoneDwell) || zoneFrames <= minimumZoneFrames)
        return;
    const HeatAction action =
        classify(zoneDwell, zoneDistance, areaTime, environment.frameCounted(), floorArea, areaRatio);
    environment.writeHeat(action.passedByZone, action.engagedZone, zoneDwell, action.passedByArea,
                          action.engagedArea, areaTime);
    // The dwell event needs area time and both stamps set to nonzero values.
    if (areaTime > 0.0F && areaEntryTime != 0 && areaExitTime != 0)
        environment.writeEventRaw(1, 3, PeopleTypeID, CombineObjectTypeID, id, static_cast<int>(areaEntryTime),
                                  static_cast<int>(areaExitTime));
    if (*action.secondCase == '\0')
        return;
    const std::string name = action.secondCase;
    if (name == " engaged both" || name == " engaged track passed by area")
        std::cout << name << std::endl;
    else
        cDebug << name << std::endl;
    // The second row carries the area time only in the cases that have area time.
    environment.writeHeat(action.secondPassedByZone, action.secondEngagedZone, zoneDwell, action.secondPassedByArea,
                          action.secondEngagedArea, action.secondAreaDwell ? areaTime : 0.0F);
}

}
