#pragma once

#include <ctime>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "tests/support/CountingBench.h"

class LineCounter;

namespace testsupport {

// One scripted person for the single-region counters: its pixel path grows
// by one point per frame from `firstFrame`; with `ends` the tracker marks it
// deletable on its last point. The other fields are what a tracker would
// have set on the record.
struct ScriptedTrack {
    std::vector<cv::Point> points;
    bool ends = false;
    short type = 1;
    int combine = 11;
    bool moved = true;
    bool area = false;  // an area-tracker person
    bool areaCounted = false;
    float areaTime = 0.0F;
    float trackedTime = 0.0F;
    std::size_t firstFrame = 0;
};

struct ScriptedOutcome {
    int in = 0;
    int out = 0;
    std::vector<int> countFrames;  // frames with a non-zero count
    std::vector<int> results;      // areaCountState of every track at the end
    std::vector<CountingBench::Event> events;
    std::vector<std::shared_ptr<tckPpl::People3d>> people;
};

// Runs the tracks frame by frame through an initialised counter: frame f
// (stamped t0 + f) holds every track that has a point in it, in track order;
// each frame is reset, processed and read as the counting hub does.
ScriptedOutcome runScriptedTracks(CountingBench& bench, LineCounter& counter, const std::vector<ScriptedTrack>& tracks,
                                  std::time_t t0);

// The MetricID of each event, in order.
std::vector<int> metricsOf(const std::vector<CountingBench::Event>& events);

}
