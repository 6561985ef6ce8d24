#pragma once

#include <array>
#include <ctime>
#include <set>

#include "tracking/TrackingInterface.h"

namespace sqlDatabase {
class HumanDetectLogTable;
}

// How much of the traffic the human-versus-noise classification judged
// human, non-human or left unclassified: per frame, the detections by
// verdict, and the finished tracks by verdict and by the way they were
// counted (in, out, or neither). The frame's counts are added to the period's
// once per frame, and every five minutes the period's track counts become one
// row of the human-detect log.
//
// A finished track is a person that a counter has given a result (the line
// and area counters' result, or an in- or out-line crossing of a per-region
// counter: a crossing still pending or an event started and not yet closed)
// and that its tracker has marked deletable; each person is counted
// once, even when the tracker keeps it in the list for further frames.
//
// Threads: the analysis worker only; no lock.
class HumanDetectionStatistics {
public:
    enum Category : std::size_t { human, nonHuman, unclassified };
    enum Counter : std::size_t { in, out, no, detections };
    using Block = std::array<std::array<int, 4>, 3>;

    static constexpr int logPeriodSeconds = 300;
    // Score (percent) from which a detection or a track is human.
    static constexpr float humanPercentage = 20.0F;

    // The first row is due at the first five-minute boundary after `start`.
    explicit HumanDetectionStatistics(std::time_t start);

    void countDetections(const std::vector<tckCmn::humanPoint>& detections);
    void countTrackedPeople(const TrackingInterface::PeopleList& persons);
    // Adds the frame's counts to the period's and, once the period is over,
    // writes its row (when a table is given) stamped with the current
    // five-minute boundary and starts a new period. True when a row was due.
    bool logHumanDetection(std::time_t now, sqlDatabase::HumanDetectLogTable* table);
    // Ends the frame: its counts stay readable as the last frame's.
    void clearFrame()
    {
        lastFrame = frame;
        frame = Block{};
    }

    const Block& getFrame() const { return frame; }
    const Block& getPeriod() const { return period; }
    const Block& getLastFrame() const { return lastFrame; }
    std::time_t getLastLogTime() const { return lastLogTime; }

    // The result a counter gave a person: 0 none yet, 1 in, 2 out, 3 both,
    // 5 neither (the line and area counters' codes).
    static int countingResultOf(const tckCmn::People& person);

private:
    Block frame{};
    Block lastFrame{};
    Block period{};
    std::time_t lastLogTime;
    // The finished people already counted and still in the tracker's list.
    std::set<const tckCmn::People*> counted;
};
