#pragma once

#include <vector>

#include "tracking/HumanPoint.h"

namespace mht {

// One frame of the adapter's detection history.
struct FrameReports {
    int stamp = 0;
    std::vector<tckCmn::humanPoint> detections;
    int frameNumber = 0;
};

}
