/*
 * Keeps the tag zones from the settings and lets each heat person count its dwell time per zone.
 * refreshSetting copies the zones and their names before the heat tracker's own refresh, so
 * persons created afterwards get the current name list. Each move of a multiple-heat person tests
 * the detection against every zone, counts the dwell and then does the heat move. Once such a
 * person becomes deletable at status 3 or more, with at least one zone, its dwell text and
 * whole-second tracked time are written.
 */
#include "tracking/TrackMultipleHeat.h"

#include <cmath>

#include "tracking/PeopleMultipleHeat.h"

namespace tckPpl {

TrackMultipleHeat::TrackMultipleHeat(std::shared_ptr<TrackerEnvironmentInterface> environment,
                                     std::shared_ptr<ThreeDCalculation::Camera>& camera, Files files,
                                     tckCmn::VerboseMode verboseMode)
    : TrackHeat(environment, camera, files, verboseMode)
{
}

void TrackMultipleHeat::refreshSetting()
{
    // Names are rebuilt from the same list, so name i and flag i of checkWithinMultipleZone refer
    // to the same zone.
    zones = environment->tagZones();
    zoneNames.clear();
    for (const TagZone& zone : zones)
        zoneNames.push_back(zone.name);
    TrackHeat::refreshSetting();
}

std::vector<bool> TrackMultipleHeat::checkWithinMultipleZone(const tckCmn::humanPoint* point) const
{
    std::vector<bool> inside;
    inside.reserve(zones.size());
    for (const TagZone& zone : zones)
        inside.push_back(checkWithinZone(zone.polygon, point));
    return inside;
}

std::shared_ptr<tckCmn::People> TrackMultipleHeat::createNewPeople(const tckCmn::humanPoint& detection)
{
    auto person = std::make_shared<PeopleMultipleHeat>(zoneNames, detection, takeNextHeatId());
    assignRandomColor(*person);
    return person;
}

void TrackMultipleHeat::countZoneDwell(PeopleMultipleHeat& person, float dt, const tckCmn::humanPoint* detection)
{
    // Whether the person was detected this frame goes along with the flags; with a null detection
    // every flag is false.
    person.countZoneDwell(zoneNames, checkWithinMultipleZone(detection), dt, detection != nullptr);
}

void TrackMultipleHeat::movingPeople(tckCmn::People& person, float dt, const tckCmn::humanPoint* detection)
{
    auto* record = dynamic_cast<PeopleMultipleHeat*>(&person);
    if (record == nullptr) {
        TrackHeat::movingPeople(person, dt, detection);
        return;
    }
    countZoneDwell(*record, dt, detection);
    heatMove(*record, dt, detection);
}

void TrackMultipleHeat::setDelectableBasedOnMissingDuration(tckCmn::People& person)
{
    TrackHeat::setDelectableBasedOnMissingDuration(person);
    auto* record = dynamic_cast<PeopleMultipleHeat*>(&person);
    // Persons of other types, persons still kept, persons below status 3 and persons with no zones
    // write nothing.
    if (record == nullptr || !person.deletable || person.status < 3 || record->zoneNames.empty())
        return;
    // Tracked time is floored, so 12.8 s is written as 12.
    environment->writeMultipleHeat(record->dwellText(), std::floor(person.trackedTime));
}

}
