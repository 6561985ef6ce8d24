#pragma once

#include <atomic>
#include <stdexcept>
#include <string>

#include "storage/DatabaseLogger.h"
#include "web/WebApiStoreInterface.h"

namespace testsupport {

// What the web API reads of the program's stores, held in plain fields for a
// test: real database files (chosen by the test), a real database logger, and
// running totals that the test sets as the analysis thread would. Naming an
// accessor in failOn makes it raise std::runtime_error, as a failing store would.
class WebApiTestStore : public WebApiStoreInterface {
public:
    std::string mainDatabase;
    std::string countingDatabase;
    std::string companyCode = "NA";
    std::string cameraName = "NA";
    int fps = 15;
    bool liveViewOff = false;
    std::atomic<int> inTotal {0};
    std::atomic<int> outTotal {0};
    std::string failOn;
    DatabaseLogger logger;

    std::string getDatabase() const override { return check("getDatabase", mainDatabase); }
    std::string getCountingDatabase() const override { return check("getCountingDatabase", countingDatabase); }
    std::string getCompanyCode() const override { return check("getCompanyCode", companyCode); }
    std::string getCameraName() const override { return check("getCameraName", cameraName); }
    int getFps() const override { return check("getFps", fps); }
    bool getLiveViewOff() const override { return check("getLiveViewOff", liveViewOff); }
    std::pair<int, int> takeCounts() override
    {
        check("takeCounts", 0);
        return {inTotal.exchange(0), outTotal.exchange(0)};
    }
    void resetCounts() override
    {
        inTotal = 0;
        outTotal = 0;
    }
    LogChannel& getHttpHandlerLog() override { return logger.getHttpHandlerLog(); }

private:
    template <typename T>
    T check(const char* name, T value) const
    {
        if (failOn == name)
            throw std::runtime_error(std::string(name) + " failed");
        return value;
    }
};

}
