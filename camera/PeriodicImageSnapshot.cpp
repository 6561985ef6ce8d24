/*
 * Writes snapshots 0 and 1 under the checker's name each time at least intervalSeconds have passed
 * since the last pair. The interval is read from the environment settings once, at construction.
 */
#include "camera/PeriodicImageSnapshot.h"

#include "camera/DataCollectionStore.h"
#include "params/ParamHandler.h"
#include "params/ParamTable.h"
#include "util/Debug.h"

PeriodicImageSnapshot::PeriodicImageSnapshot(std::string name, DataCollectionStore* store, ParamHandler& handler)
    : DataCollectionEventCheckerInterface(std::move(name), store, handler),
      intervalSeconds(handler.getParamTable().read(
          [](const sqlDatabase::ParamTable& table) {
              return table.getEnvironment().getPeriodicImageSnapshotIntervalSeconds();
          }))
{
}

void PeriodicImageSnapshot::check(DataCollectionFrameData)
{
    const std::time_t now = store->getClock().now();
    // Zero means no pair yet, so the first check starts the clock: with a 300 s interval, the
    // first pair comes on the first check at least 300 s later. An interval of 0 or less writes a
    // pair on every check.
    if (lastSnapshotTime == 0)
        lastSnapshotTime = now;
    if (now - lastSnapshotTime >= intervalSeconds) {
        cDebug << "Generated periodic image snapshot" << std::endl;
        store->writeSnapshot(name, 0);
        store->writeSnapshot(name, 1);
        lastSnapshotTime = now;
    }
}
