#pragma once

#include <array>

#include "tracking/mht/DLISTnode.h"

namespace mht {

// One committed step of a track: a start, a continuation or a skipped scan
// (frame number -9 and NaN report coordinates).
class CORNER_TRACK_ELEMENT : public DLISTnode {
public:
    static constexpr int skippedFrame = -9;

    std::unique_ptr<DLISTnode> XmakeCopy() const override { return std::make_unique<CORNER_TRACK_ELEMENT>(*this); }

    int hasReport = 0;
    double stateX = 0.0;
    double stateY = 0.0;
    double reportX = 0.0;
    double reportY = 0.0;
    int frameNumber = 0;
    int time = 0;
    double logLikelihood = 0.0;
    std::array<char, 30> modelName{};
    int cornerId = 0;
};

}
