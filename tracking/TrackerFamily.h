#pragma once

namespace sqlDatabase::ParamTableElement {
class EnvironmentParam;
class TrackingParam;
}

namespace tckPpl {

struct TrackerSettings;

// The kind of tracker that follows the people for the current settings, as
// the tracking front end builds it. The detector and the line counter work
// in its terms: floor metres for the three-dimensional and
// multiple-hypothesis trackers, image pixels and people without type fields
// for the two-dimensional one.
//
// `LegacyTracking` chooses (1 two-dimensional, 3 multiple-hypothesis, 0 and
// any value that names no tracker three-dimensional) only outside
// multiple-line counting and the heat-map detection mode: those track with
// a three-dimensional tracker whatever it says.
enum class TrackerFamily { threeD, twoD, multipleHypothesis };

// The `DetectionMode` whose counter tracks with a heat tracker.
constexpr int heatMapDetectionMode = 3;

TrackerFamily trackerFamily(bool multipleLineCounting, int detectionMode, int legacyTracking);
TrackerFamily trackerFamily(const TrackerSettings& settings);
// From the live parameter groups, read now.
TrackerFamily trackerFamily(const sqlDatabase::ParamTableElement::EnvironmentParam& environment,
                            const sqlDatabase::ParamTableElement::TrackingParam& tracking);

}
