#pragma once

#include "camera/DataCollectionEventCheckerInterface.h"

// Writes the rectified view when three or more people are tracked and at
// least a minute of enabled time has passed since the last snapshot.
class CrowdedSceneRectifiedImageSnapshot : public DataCollectionEventCheckerInterface {
public:
    static constexpr int crowdedPersonCount = 2;
    static constexpr double secondsBetweenSnapshots = 60.0;

    using DataCollectionEventCheckerInterface::DataCollectionEventCheckerInterface;
    void check(DataCollectionFrameData frameData) override;

private:
    double crowdedSeconds = 0.0;
};
