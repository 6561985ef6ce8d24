/*
 * Writes raw snapshot 0 under its name, then clears its own flag.
 */
#include "camera/OpeningClosingHoursRawImageSnapshot.h"

#include "camera/DataCollectionStore.h"

void OpeningClosingHoursRawImageSnapshot::check(DataCollectionFrameData)
{
    store->writeSnapshot(name, 0);
    clearFlag();
}
