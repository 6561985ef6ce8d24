/*
 * Owns one multiple-hypothesis tracker and passes it each frame's detections as one corner list.
 */
#include "tracking/MhtModeTracker.h"

#include "tracking/mht/CORNERLIST.h"

MhtModeTracker::MhtModeTracker(std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment,
                               mht::MHTTracker::Counters counters)
    : tracker(std::make_unique<mht::MHTTracker>(std::move(environment), std::move(counters)))
{
}

void MhtModeTracker::process(float, std::vector<tckCmn::humanPoint>& detections,
                             std::shared_ptr<TrackingInterface::TrackMats>, unsigned short frameNumber)
{
    // Frame 0 becomes corner-list frame 1; dt and the mats go unused.
    tracker->process(mht::CORNERLIST(detections, static_cast<int>(frameNumber) + 1));
}
