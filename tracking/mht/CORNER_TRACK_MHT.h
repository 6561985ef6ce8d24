#pragma once

#include <list>

#include "tracking/mht/CORNER_TRACK.h"
#include "tracking/mht/FALARM.h"
#include "tracking/mht/MDL_MHT.h"

namespace mht {

// The engine for detected people: each frame's corners become reports, and
// every committed start, continuation and skip is appended to the recorded
// tracks, every false alarm to the false-alarm list. The recorded steps are
// stamped with the time the owner publishes (setPublishedTime).
class CORNER_TRACK_MHT : public MDL_MHT {
public:
    CORNER_TRACK_MHT(int maxDepth, double minGHypoRatio, int maxGHypos, const ptrDLIST_OF<MODEL>& models,
                     double falarmLogLikelihood);
    ~CORNER_TRACK_MHT() override;

    void describe(std::ostream& out, int indent) const override;
    void measure(const std::list<CORNER>& corners) override;
    void startTrack(int trackId, int time, MDL_STATE* state, MDL_REPORT* report) override;
    void continueTrack(int trackId, int time, MDL_STATE* state, MDL_REPORT* report) override;
    void skipTrack(int trackId, int time, MDL_STATE* state) override;
    // Marks the recorded track as ended, so its reader can close it at once.
    void endTrack(int trackId, int time) override;
    void falseAlarm(int time, MDL_REPORT* report) override;

    std::list<CORNER_TRACK> GetTracks() const { return tracks; }
    std::list<FALARM> GetFalseAlarms() const { return falseAlarms; }
    std::list<CORNER_TRACK>& getRecordedTracks() { return tracks; }
    std::list<FALARM>& getRecordedFalseAlarms() { return falseAlarms; }

    void setPublishedTime(int time) { publishedTime = time; }
    int getPublishedTime() const { return publishedTime; }
    // Drops the false alarms recorded before `time`.
    void pruneFalseAlarms(int time);

private:
    void verify(int trackId, MDL_STATE* state, double reportX, double reportY, int frameNumber, int cornerId);

    double falarmLogLikelihood;
    std::list<CORNER_TRACK> tracks;
    std::list<FALARM> falseAlarms;
    int publishedTime = 0;
};

}
