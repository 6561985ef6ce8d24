#pragma once

#include "camera/DataCollectionEventCheckerInterface.h"

// Has no trigger of its own yet: switched on it writes nothing and stays on.
class LiveviewChangedRawImagePairSnapshot : public DataCollectionEventCheckerInterface {
public:
    using DataCollectionEventCheckerInterface::DataCollectionEventCheckerInterface;
    void check(DataCollectionFrameData) override {}
};
