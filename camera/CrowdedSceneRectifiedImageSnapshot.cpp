/*
 * Adds each frame's period to a running timer and writes a snapshot once more than two people are
 * tracked and 60 seconds have passed.
 */
#include "camera/CrowdedSceneRectifiedImageSnapshot.h"

#include "camera/DataCollectionStore.h"

void CrowdedSceneRectifiedImageSnapshot::check(DataCollectionFrameData frameData)
{
    crowdedSeconds += frameData.framePeriod;
    if (frameData.personCount > crowdedPersonCount && crowdedSeconds >= secondsBetweenSnapshots) {
        store->writeSnapshot(name, 1);
        crowdedSeconds = 0.0;
    }
}
