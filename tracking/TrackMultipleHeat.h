#pragma once

#include <string>
#include <vector>

#include "tracking/TagZone.h"
#include "tracking/TrackHeat.h"

namespace tckPpl {

class PeopleMultipleHeat;

// The heat tracker with dwell times in the zones of the shelf-label tags.
// Every tag is a zone; every person keeps one dwell time per zone (from its
// second consecutive detected frame inside it), and a person deleted after
// status 3 writes its dwell times as one JSON text, with its tracked time,
// into the HeatMapESL rows. The zone list is the tag list at the last
// settings refresh.
//
// Threads: only the analysis worker calls it.
class TrackMultipleHeat : public virtual TrackHeat {
public:
    TrackMultipleHeat(std::shared_ptr<TrackerEnvironmentInterface> environment,
                      std::shared_ptr<ThreeDCalculation::Camera>& camera, Files files, tckCmn::VerboseMode verboseMode);

    // The tag zones again, then the heat tracker's refresh.
    void refreshSetting() override;

    // Per zone, whether the point lies in it (all false for null).
    std::vector<bool> checkWithinMultipleZone(const tckCmn::humanPoint* point) const;
    const std::vector<TagZone>& getZones() const { return zones; }

protected:
    std::shared_ptr<tckCmn::People> createNewPeople(const tckCmn::humanPoint& detection) override;
    void movingPeople(tckCmn::People& person, float dt, const tckCmn::humanPoint* detection) override;
    void setDelectableBasedOnMissingDuration(tckCmn::People& person) override;

    // The zone dwell of one move (the heat move is the caller's).
    void countZoneDwell(PeopleMultipleHeat& person, float dt, const tckCmn::humanPoint* detection);

    std::vector<TagZone> zones;
    std::vector<std::string> zoneNames;
};

}
