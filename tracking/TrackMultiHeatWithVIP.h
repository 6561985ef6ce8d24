#pragma once

#include "tracking/TrackMultipleHeat.h"
#include "tracking/TrackVIP.h"

namespace tckPpl {

// The multiple-heat tracker with VIP calls: tag-zone dwell times and the
// HeatMapESL rows of the multiple-heat tracker, and the staff calls, staff
// announcements and customer-service rows of the VIP tracker, over one heat
// tracker. Its persons advance their waiting and serving times as the VIP
// tracker's do.
class TrackMultiHeatWithVIP : public TrackMultipleHeat, public TrackVIP {
public:
    TrackMultiHeatWithVIP(std::shared_ptr<TrackerEnvironmentInterface> environment,
                          std::shared_ptr<ThreeDCalculation::Camera>& camera, Files files,
                          tckCmn::VerboseMode verboseMode);

protected:
    std::shared_ptr<tckCmn::People> createNewPeople(const tckCmn::humanPoint& detection) override;
    void movingPeople(tckCmn::People& person, float dt, const tckCmn::humanPoint* detection) override;
};

}
