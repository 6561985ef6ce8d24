#pragma once

#include <string>
#include <vector>

// Prepares a device root the way the device image comes: the folders the
// program writes into and the tables that the program reads and writes but
// never creates itself: in the main database `param`, `camera`,
// `recordschedule`, `operatehour` and `startup`; `ESLTable` in the tag
// database; `counting` (and the hourly `COUNTINGDATA` the web API reads) in
// the counting database; `HeatMap`, `HeatMapDwell`, `HeatZoneHourly`,
// `HeatMapESL` and `CustomerServices` in the heat-map database; and
// `QueueCounting` in the queue database.
//
// Every location is a device path (KESTRINE_ROOT), in the registry's list
// for this host. Tables that exist are kept with their rows, so installing
// twice changes nothing. The statements run directly, not through the
// program's SQL layer, which skips writes on a development host.
namespace deviceInstaller {

struct Result {
    // "<file>: <error>" for each folder or statement that failed.
    std::vector<std::string> errors;
    bool ok() const { return errors.empty(); }
};

Result install();

}
