#pragma once

#include <atomic>
#include <string>

#include "storage/DatabaseLogger.h"
#include "web/WebApiStoreInterface.h"

// The stores behind the web API for a standalone run: database files in the
// run's folder, the real database logger, and running totals fed by a
// stand-in counter thread.
class BenchStore : public WebApiStoreInterface {
public:
    std::string mainDatabase;
    std::string countingDatabase;
    std::atomic<int> inTotal {0};
    std::atomic<int> outTotal {0};
    DatabaseLogger logger;

    std::string getDatabase() const override { return mainDatabase; }
    std::string getCountingDatabase() const override { return countingDatabase; }
    std::string getCompanyCode() const override { return "BENCH"; }
    std::string getCameraName() const override { return "Entrance"; }
    int getFps() const override { return 15; }
    bool getLiveViewOff() const override { return false; }
    std::pair<int, int> takeCounts() override { return {inTotal.exchange(0), outTotal.exchange(0)}; }
    void resetCounts() override
    {
        inTotal = 0;
        outTotal = 0;
    }
    LogChannel& getHttpHandlerLog() override { return logger.getHttpHandlerLog(); }
};
