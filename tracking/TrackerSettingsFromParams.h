#pragma once

#include "tracking/TrackerSettings.h"

namespace sqlDatabase::ParamTableElement {
class EnvironmentParam;
class TrackingParam;
class GreenNoiseParam;
}

namespace tckPpl {

// The trackers' settings taken from the live parameter groups. The values
// that come scaled to the working image or from the zone table
// (`maxMissingFrameValidZone`, the zone-row figures) are left for the caller.
TrackerSettings readTrackerSettings(const sqlDatabase::ParamTableElement::EnvironmentParam& environment,
                                    const sqlDatabase::ParamTableElement::TrackingParam& tracking,
                                    const sqlDatabase::ParamTableElement::GreenNoiseParam& greenNoise);

}
