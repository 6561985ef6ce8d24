#pragma once

#include <list>

#include "tracking/mht/CORNER_TRACK_ELEMENT.h"
#include "tracking/mht/DLISTnode.h"

namespace mht {

// A recorded track: its id, a colour code and its committed steps in order.
// Steps that the reader has consumed may be dropped from the front; their
// number is kept so that positions stay comparable.
class CORNER_TRACK : public DLISTnode {
public:
    CORNER_TRACK(int trackId, int colorCode) : trackId(trackId), colorCode(colorCode) {}
    std::unique_ptr<DLISTnode> XmakeCopy() const override { return std::make_unique<CORNER_TRACK>(*this); }

    // The colour code of a track id (a fixed table of 25 codes).
    static int getTrackColor(int trackId);
    // Every step recorded so far, including the dropped ones.
    int totalElements() const { return droppedElements + static_cast<int>(elements.size()); }
    // Drops all but the last `keep` steps.
    void dropOldElements(int keep);

    int trackId;
    int colorCode;
    std::list<CORNER_TRACK_ELEMENT> elements;
    int droppedElements = 0;
    // The engine has committed the end of the track: no step follows.
    bool ended = false;
};

}
