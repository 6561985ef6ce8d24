/*
 * Drives a LineCounter with scripted people so tests can check counts without a tracker. Every
 * person record is built first, one per track. Each frame then passes the tracks present in it to
 * the counter after a reset, and the per-frame in and out counts are added up. The outcome also
 * keeps the records, their final areaCountState and the bench's events.
 */
#include "tests/support/ScriptedTracks.h"

#include <algorithm>

#include "counting/LineCounter.h"

namespace testsupport {

ScriptedOutcome runScriptedTracks(CountingBench& bench, LineCounter& counter, const std::vector<ScriptedTrack>& tracks,
                                  std::time_t t0)
{
    ScriptedOutcome outcome;
    std::size_t frames = 0;
    for (const ScriptedTrack& track : tracks) {
        // Ids follow track order from 1, and each path starts with the track's first point, so
        // every track needs at least one point.
        const int id = static_cast<int>(outcome.people.size()) + 1;
        std::shared_ptr<tckPpl::People3d> person = track.area ? CountingBench::areaPerson({track.points.front()}, id)
                                                              : CountingBench::person({track.points.front()}, id);
        person->PeopleTypeID = track.type;
        person->CombineObjectTypeID = track.combine;
        person->measuringMove = !track.moved;
        person->trackedTime = track.trackedTime;
        // Only area-tracker persons carry the area fields; plain persons are left as built.
        if (auto* area = dynamic_cast<tckPpl::PeopleAreaCounting*>(person.get())) {
            area->areaCounted = track.areaCounted;
            area->areaTime = track.areaTime;
        }
        outcome.people.push_back(person);
        // The run lasts until the latest track ends: a track starting at frame 2 with 3 points
        // occupies frames 2 to 4 and needs 5 frames.
        frames = std::max(frames, track.firstFrame + track.points.size());
    }
    for (std::size_t frame = 0; frame < frames; ++frame) {
        std::vector<std::shared_ptr<tckCmn::People>> present;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const ScriptedTrack& track = tracks[i];
            if (frame < track.firstFrame || frame >= track.firstFrame + track.points.size())
                continue;
            const std::size_t step = frame - track.firstFrame;
            auto& person = *outcome.people[i];
            // Step 0's point is already in the path from construction, so only later steps append
            // one.
            if (step > 0)
                person.appendToPath(tckCmn::humanPoint(track.points[step].x, track.points[step].y));
            person.deletable = track.ends && step + 1 == track.points.size();
            present.push_back(outcome.people[i]);
        }
        // Resetting first keeps each frame's in and out counts to what that frame alone produced;
        // frames are stamped one second apart.
        counter.resetCounting();
        counter.process(present, t0 + static_cast<std::time_t>(frame));
        const int in = counter.getInCount();
        const int out = counter.getOutCount();
        outcome.in += in;
        outcome.out += out;
        if (in != 0 || out != 0)
            outcome.countFrames.push_back(static_cast<int>(frame));
    }
    for (const auto& person : outcome.people)
        outcome.results.push_back(person->areaCountState);
    // Events are read once, after the last frame has been processed.
    outcome.events = bench.events();
    return outcome;
}

std::vector<int> metricsOf(const std::vector<CountingBench::Event>& events)
{
    std::vector<int> metrics;
    metrics.reserve(events.size());
    for (const auto& event : events)
        metrics.push_back(event.metricId);
    return metrics;
}

}
