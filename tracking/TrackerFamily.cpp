/*
 * Decides which kind of tracker follows people from three settings, with two overloads that read
 * those settings from the plain settings copy or straight from the live parameter groups.
 */
#include "tracking/TrackerFamily.h"

#include "params/EnvironmentParam.h"
#include "params/TrackingParam.h"
#include "tracking/TrackerSettings.h"

namespace tckPpl {

TrackerFamily trackerFamily(bool multipleLineCounting, int detectionMode, int legacyTracking)
{
    if (multipleLineCounting || detectionMode == heatMapDetectionMode)
        return TrackerFamily::threeD;
    // An unlisted value (for example legacyTracking 2 with multiple-line counting off and
    // detection mode 0) goes to the default and gives a three-dimensional tracker.
    switch (legacyTracking) {
    case 1:
        return TrackerFamily::twoD;
    case 3:
        return TrackerFamily::multipleHypothesis;
    default:
        return TrackerFamily::threeD;
    }
}

TrackerFamily trackerFamily(const TrackerSettings& settings)
{
    return trackerFamily(settings.multipleLineCounting, settings.detectionMode, settings.legacyTracking);
}

TrackerFamily trackerFamily(const sqlDatabase::ParamTableElement::EnvironmentParam& environment,
                            const sqlDatabase::ParamTableElement::TrackingParam& tracking)
{
    return trackerFamily(environment.getMultipleLineCounting(), environment.getDetectionMode(),
                         tracking.getLegacyTracking());
}

}
