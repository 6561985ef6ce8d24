#pragma once

#include "tracking/mht/MODEL.h"

namespace mht {

// A model whose states have a floor position; it names its kind for the
// recorded tracks (1 constant position, 2 constant velocity, 3 constant curvature).
class CORNER_TRACK_MDL : public MODEL {
public:
    virtual double getStateX(MDL_STATE* state) = 0;
    virtual double getStateY(MDL_STATE* state) = 0;
    int getModelType() const { return modelType; }

protected:
    int modelType = 0;
};

}
