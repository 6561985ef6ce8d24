#pragma once

#include "detection/DetectionInterface.h"

namespace sqlDatabase {
class ParamTable;
}

namespace legacy {

// A people detector that never reports anyone. With it the rest of the
// counting pipeline (rectification, background model, tracking, counters,
// live view) runs unchanged, without the cost of depth detection. Selected by
// the earlier program's "--emptyDetector" option.
//
// init gives it a black single-channel display image and an all-zero height
// image of the working size, so every view and every classifier that reads
// them gets a valid picture; the detection region is the bounding rectangle
// of the scaled tuning region (the whole image when that has fewer than three
// points). process returns the base's list, which stays empty.
//
// Threads: as every detector, called only by its counter's analysis worker.
class EmptyDetector : public DetectionInterface {
public:
    explicit EmptyDetector(const sqlDatabase::ParamTable& params);

    void init() override;

private:
    const sqlDatabase::ParamTable& params;
};

}
