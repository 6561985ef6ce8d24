#pragma once

#include <vector>

#include "tracking/HumanPoint.h"
#include "tracking/mht/DLISTnode.h"

namespace mht {

// One measurement for the multiple-hypothesis tracker: a detected point's
// floor position with the point itself, its frame and its place in the frame.
class CORNER : public DLISTnode {
public:
    static constexpr int textureSize = 25;

    CORNER() = default;
    CORNER(const tckCmn::humanPoint& point, int frameNumber, int cornerId);

    std::unique_ptr<DLISTnode> XmakeCopy() const override { return std::make_unique<CORNER>(*this); }

    double x = 0.0;
    double y = 0.0;
    tckCmn::humanPoint detection;
    // A 5 x 5 patch, row by row; all zeros (no image texture is used).
    std::vector<float> texture = std::vector<float>(textureSize, 0.0F);
    int frameNumber = 0;
    int cornerId = 0;
};

}
