#pragma once

#include <string>
#include <utility>

class LogChannel;

// What the web API reads and changes of the parameter store and the counting
// writers: database file names, the device's names, two settings, the
// running in and out totals, and the API's log channel. The program's entry
// hands HttpHandler2 one object that answers these from the parameter handler.
class WebApiStoreInterface {
public:
    virtual ~WebApiStoreInterface() = default;

    // File names of the main and the counting database.
    virtual std::string getDatabase() const = 0;
    virtual std::string getCountingDatabase() const = 0;
    // The device's company code and camera name ("NA" when not set).
    virtual std::string getCompanyCode() const = 0;
    virtual std::string getCameraName() const = 0;
    // The camera group's frame rate and the facility's live-view-off flag.
    virtual int getFps() const = 0;
    virtual bool getLiveViewOff() const = 0;
    // The running in and out totals since the previous call, zeroed in the
    // same step, so a count the analysis thread adds meanwhile is never lost.
    virtual std::pair<int, int> takeCounts() = 0;
    // Zeroes both running totals.
    virtual void resetCounts() = 0;
    // The "HttpHandler" channel of the database logger.
    virtual LogChannel& getHttpHandlerLog() = 0;
};
