/*
 * Creates the persons of the multiple-heat tracker with VIP calls, and sends each of their moves
 * through both parents' steps. A new person takes its id from takeNextHeatId. A move of such a
 * person first counts its tag-zone dwell and then runs the VIP move. Any other person falls back
 * to the plain heat move.
 */
#include "tracking/TrackMultiHeatWithVIP.h"

#include "tracking/PeopleMultiHeatWithVIP.h"

namespace tckPpl {

// TrackHeat is named first because, as the virtual base of TrackMultipleHeat, it is built by this
// most-derived class.
TrackMultiHeatWithVIP::TrackMultiHeatWithVIP(std::shared_ptr<TrackerEnvironmentInterface> environment,
                                             std::shared_ptr<ThreeDCalculation::Camera>& camera, Files files,
                                             tckCmn::VerboseMode verboseMode)
    : TrackHeat(environment, camera, files, verboseMode), TrackMultipleHeat(environment, camera, files, verboseMode),
      TrackVIP(environment, camera, files, verboseMode)
{
}

std::shared_ptr<tckCmn::People> TrackMultiHeatWithVIP::createNewPeople(const tckCmn::humanPoint& detection)
{
    auto person = std::make_shared<PeopleMultiHeatWithVIP>(zoneNames, detection, takeNextHeatId());
    assignRandomColor(*person);
    return person;
}

void TrackMultiHeatWithVIP::movingPeople(tckCmn::People& person, float dt, const tckCmn::humanPoint* detection)
{
    auto* record = dynamic_cast<PeopleMultiHeatWithVIP*>(&person);
    if (record == nullptr) {
        TrackHeat::movingPeople(person, dt, detection);
        return;
    }
    countZoneDwell(*record, dt, detection);
    vipMove(*record, dt, detection);
}

}
