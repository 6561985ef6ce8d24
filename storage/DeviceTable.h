#pragma once

#include <mutex>
#include <string>

#include "storage/BasicTable.h"

namespace sqlDatabase {

// The device's identity from the `camera` table of the main database: the
// company code and the camera name, reported by the web API and used in
// recording file names. Both are process-wide, empty until the first read,
// and replaced under a lock, so a reader never sees a half-written name.
class DeviceTable : public BasicTable {
public:
    DeviceTable();

    // Row callback of "SELECT * FROM camera": columns matched by name; an
    // empty or NULL column is reported and taken as "NA". With several rows
    // the last one wins. Always returns 0.
    static int callback(void* arg, int columns, char** values, char** names);
    // Runs that query on the main database; returns the SQLite result code.
    int read() const;

    static std::string getCompanyCode();
    static std::string getCameraName();

    // Empties both values (tests start from program start).
    static void resetForTesting();

private:
    static std::mutex lock;
    static std::string companyCode;
    static std::string cameraName;
};

}
