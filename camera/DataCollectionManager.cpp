/*
 * Builds one checker per event name at construction and runs them once per analysed frame. The
 * caller hands the frame's images to pushImageSet, which keeps them in the store the checkers
 * read, and its data to setFrameData, then calls process. process runs each checker whose switch
 * in the event table is on. refreshTable rereads those switches at most once per refreshSeconds,
 * and cleanUp resets a checker that has run since its switch went off. All checkers share the one
 * store and handler, and the store is either borrowed or, through the second constructor, owned.
 */
#include "camera/DataCollectionManager.h"

#include <exception>

#include "camera/CrowdedSceneRectifiedImageSnapshot.h"
#include "camera/DataCollectionStore.h"
#include "camera/DepthMapDetectionImageSnapshot.h"
#include "camera/FlickeringDetectionRawImageSnapshot.h"
#include "camera/LiveviewChangedRawImagePairSnapshot.h"
#include "camera/OpeningClosingHoursRawImageSnapshot.h"
#include "camera/PathMapImageGenerator.h"
#include "camera/PeriodicImageSnapshot.h"
#include "params/ParamHandler.h"
#include "storage/DatabaseLogger.h"

namespace {

// emplace keeps an entry already under the name, so a second add with the same name builds a
// checker that is dropped at once.
template <typename Checker>
void add(std::unordered_map<std::string, std::shared_ptr<DataCollectionEventCheckerInterface>>& checkers,
         const std::string& name, DataCollectionStore* store, ParamHandler& handler)
{
    checkers.emplace(name, std::make_shared<Checker>(name, store, handler));
}

}

DataCollectionManager::DataCollectionManager(DataCollectionStore* store, ParamHandler& handler)
    : paramHandler(handler), store(store)
{
    // These names are the keys process looks up with the names the event table lists. A table name
    // with no entry here is skipped, and a checker whose name the table never switches on never
    // runs.
    add<OpeningClosingHoursRawImageSnapshot>(checkers, "OpeningClosingHoursRawImageSnapshot", store, handler);
    add<CrowdedSceneRectifiedImageSnapshot>(checkers, "CrowdedSceneRectifiedImageSnapshot", store, handler);
    add<LiveviewChangedRawImagePairSnapshot>(checkers, "LiveviewChangedRawImagePairSnapshot", store, handler);
    add<PeriodicImageSnapshot>(checkers, "PeriodicImageSnapshot", store, handler);
    add<PathMapImageGenerator>(checkers, "PathMapImageGenerator", store, handler);
    add<FlickeringDetectionRawImageSnapshot>(checkers, "FlickeringDetectionRawImageSnapshot", store, handler);
    add<DepthMapDetectionImageSnapshot>(checkers, "DepthMapDetectionImageSnapshot", store, handler);
}

// owned.get() is taken before the move, so store points at the owned object. ownedStore is
// declared first, so it is destroyed after the checkers that were given its pointer.
DataCollectionManager::DataCollectionManager(std::unique_ptr<DataCollectionStore> owned, ParamHandler& handler)
    : DataCollectionManager(owned.get(), handler)
{
    ownedStore = std::move(owned);
}

DataCollectionManager::~DataCollectionManager() = default;

void DataCollectionManager::refreshTable()
{
    const std::time_t now = store->getClock().now();
    // nextRefreshTime starts at 0, so the first call reads the table. Example: a read ending at t
    // = 1000 sets 1300; a call at 1300 returns at once, and one at 1301 reads again.
    if (nextRefreshTime >= now)
        return;
    paramHandler.getDataCollectionEventTable().read();
    // The clock is read again after the table read, so the interval counts from when reading
    // ended.
    nextRefreshTime = store->getClock().now() + refreshSeconds;
    paramHandler.getDatabaseLogger().getDataCollectionLog().debug("Data collection table refreshed");
}

bool DataCollectionManager::isAnyCheckerEnabled()
{
    return DataCollectionEventTable::anyOn();
}

void DataCollectionManager::pushImageSet(const cv::Mat& raw, const cv::Mat& rectified, const cv::Mat& liveView,
                                         const cv::Mat& depthMap)
{
    store->pushImageSet(raw, rectified, liveView, depthMap);
}

DataCollectionEventCheckerInterface* DataCollectionManager::getChecker(const std::string& name)
{
    const auto entry = checkers.find(name);
    return entry == checkers.end() ? nullptr : entry->second.get();
}

void DataCollectionManager::process()
{
    for (const auto& [name, on] : DataCollectionEventTable::getFlags()) {
        if (!on)
            continue;
        DataCollectionEventCheckerInterface* checker = getChecker(name);
        if (!checker)
            continue;
        // A throwing checker is logged by name and the loop goes on with the next one.
        try {
            checker->check(frameData);
        } catch (const std::exception& error) {
            paramHandler.getDatabaseLogger().getDataCollectionLog().error(name + " failed: " + error.what());
        }
        // Each checker that ran, even one that threw, is marked active, which is how cleanUp tells
        // which switched-off checkers hold state to reset.
        checker->setActive(true);
    }
}

void DataCollectionManager::cleanUp()
{
    for (const auto& [name, checker] : checkers) {
        // Only a checker whose switch is off and that ran since its last reset is reset. Setting
        // it inactive afterwards means each switch-off is cleaned and logged once.
        if (DataCollectionEventTable::isOn(name) || !checker->isActive())
            continue;
        checker->reset();
        checker->setActive(false);
        paramHandler.getDatabaseLogger().getDataCollectionLog().info("Cleaned up " + name);
    }
}
