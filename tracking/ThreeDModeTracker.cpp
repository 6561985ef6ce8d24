/*
 * Wraps a shared TrackPeople for the front end. Each frame's filter step is scaled by the speed
 * setting, which is read afresh on every frame.
 */
#include "tracking/ThreeDModeTracker.h"

ThreeDModeTracker::ThreeDModeTracker(std::shared_ptr<tckPpl::TrackPeople> tracker,
                                     std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment)
    : tracker(std::move(tracker)), environment(std::move(environment))
{
}

void ThreeDModeTracker::process(float dt, std::vector<tckCmn::humanPoint>& detections,
                                std::shared_ptr<TrackingInterface::TrackMats> mats, unsigned short frameNumber)
{
    // Example: speed 2 and dt 0.04 s give 8.0. The raw dt is passed on as well.
    const float scaledDt = static_cast<float>(environment->settings().speed) * dt * 100.0F;
    tracker->process(scaledDt, dt, detections, std::move(mats), frameNumber);
}
