#pragma once

#include "camera/DataCollectionEventCheckerInterface.h"

// One-shot: writes the raw frame, then switches itself off.
class OpeningClosingHoursRawImageSnapshot : public DataCollectionEventCheckerInterface {
public:
    using DataCollectionEventCheckerInterface::DataCollectionEventCheckerInterface;
    void check(DataCollectionFrameData frameData) override;
};
