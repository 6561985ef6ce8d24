#pragma once

#include "camera/DataCollectionEventCheckerInterface.h"

// One-shot: writes the rectified view (red and blue swapped) and the depth
// view under one time, then switches itself off.
class DepthMapDetectionImageSnapshot : public DataCollectionEventCheckerInterface {
public:
    using DataCollectionEventCheckerInterface::DataCollectionEventCheckerInterface;
    void check(DataCollectionFrameData frameData) override;
};
