#pragma once

#include <list>
#include <vector>

#include "tracking/HumanPoint.h"
#include "tracking/mht/CORNER.h"

namespace mht {

// One frame's measurements, in detection order.
class CORNERLIST : public DLISTnode {
public:
    CORNERLIST() = default;
    // One corner per point: frame number as given, ids 1, 2, ... in order.
    CORNERLIST(const std::vector<tckCmn::humanPoint>& points, int frameNumber);

    std::unique_ptr<DLISTnode> XmakeCopy() const override { return std::make_unique<CORNERLIST>(*this); }

    int count = 0;
    std::list<CORNER> corners;
};

}
