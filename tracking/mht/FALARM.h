#pragma once

#include "tracking/mht/DLISTnode.h"

namespace mht {

// A report that the tracker explained as a false alarm.
class FALARM : public DLISTnode {
public:
    FALARM(double x, double y, int frameNumber, int cornerId, int time)
        : x(x), y(y), frameNumber(frameNumber), cornerId(cornerId), time(time)
    {
    }
    std::unique_ptr<DLISTnode> XmakeCopy() const override { return std::make_unique<FALARM>(*this); }

    double x;
    double y;
    int frameNumber;
    int cornerId;
    // The published scan time when it was recorded (its age decides when it goes).
    int time;
};

}
