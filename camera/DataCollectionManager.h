#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>

#include "camera/DataCollectionEventCheckerInterface.h"
#include "counting/DataCollectionInterface.h"

class DataCollectionStore;
class ParamHandler;

// Owns the seven snapshot checkers and runs each one whose switch in the
// `datacollectionevent` table is on, once per analysed frame. The switches
// are re-read at most every 300 s (and by every full parameter refresh); a
// checker whose switch went off is reset at the next cleanUp.
//
// Threads: the analysis worker only (inside the frame, under the parameter
// table's read lock the analyzer holds).
class DataCollectionManager : public DataCollectionInterface {
public:
    static constexpr std::time_t refreshSeconds = 300;

    // The store is borrowed and must outlive the manager.
    DataCollectionManager(DataCollectionStore* store, ParamHandler& handler);
    // The manager owns the store.
    DataCollectionManager(std::unique_ptr<DataCollectionStore> store, ParamHandler& handler);
    ~DataCollectionManager() override;

    void refreshTable() override;
    bool isAnyCheckerEnabled() override;
    void pushImageSet(const cv::Mat& raw, const cv::Mat& rectified, const cv::Mat& liveView,
                      const cv::Mat& depthMap) override;
    void setFrameData(const DataCollectionFrameData& data) override { frameData = data; }
    void process() override;
    void cleanUp() override;

    DataCollectionEventCheckerInterface* getChecker(const std::string& name);

private:
    std::unique_ptr<DataCollectionStore> ownedStore;
    ParamHandler& paramHandler;
    DataCollectionStore* store;
    std::unordered_map<std::string, std::shared_ptr<DataCollectionEventCheckerInterface>> checkers;
    std::time_t nextRefreshTime = 0;
    DataCollectionFrameData frameData;
};
