#pragma once

#include <ctime>

#include "camera/DataCollectionEventCheckerInterface.h"

// Writes the raw frame and the rectified view every
// PeriodicImageSnapshotIntervalSeconds (read once at construction), the
// first pair one interval after its first run. The time of the last pair
// survives a switch-off.
class PeriodicImageSnapshot : public DataCollectionEventCheckerInterface {
public:
    PeriodicImageSnapshot(std::string name, DataCollectionStore* store, ParamHandler& handler);
    void check(DataCollectionFrameData frameData) override;

private:
    int intervalSeconds;
    std::time_t lastSnapshotTime = 0;
};
