#pragma once

#include <memory>

#include "counting/NormalCounter.h"

// The counter of the heat-map detection mode. It runs the stereo counting
// pipeline with the heat tracker the tracking front end builds for
// `queueCounting` (0 heat, 1 multiple heat, 2 VIP, 3 multiple heat with
// VIP; any other value: no tracker, so nothing is tracked or counted). The
// heat tracker writes its heat-map, dwell and queue results itself; this
// counter only drives it and counts in and out over the counting line with
// the heat tracker's people. A change of `queueCounting` rebuilds the tracker
// at the next init; an unchanged value refreshes its settings.
//
// Always single-region, with a plain line counter; no staff, time-of-flight,
// demographic, occupancy, queue or group stage. The deep analyser counts the
// heat tracker's people (and its second list while `humanDetectionTflite` is
// 1). Threads and locks: as the stereo counter.
class HeatMapCounter : public NormalCounter {
public:
    HeatMapCounter(CountingServices services, std::shared_ptr<ThreeDCalculation::Camera>& camera, DataFiles files);
    HeatMapCounter(CountingServices services, std::shared_ptr<ThreeDCalculation::Camera>& camera, DataFiles files,
                   Parts parts);
};
