/*
 * Reads the camera table into two process-wide strings guarded by one mutex. read() runs the query
 * and callback stores each matching column; the getters return copies taken under the same lock.
 */
#include "storage/DeviceTable.h"

#include <cstring>

#include "storage/SqlDatabase.h"
#include "util/Debug.h"

namespace sqlDatabase {

std::mutex DeviceTable::lock;
std::string DeviceTable::companyCode;
std::string DeviceTable::cameraName;

DeviceTable::DeviceTable() : BasicTable("camera") {}

int DeviceTable::callback(void*, int columns, char** values, char** names)
{
    for (int i = 0; i < columns; ++i) {
        const std::string column = columnText(names, i);
        std::string value = columnText(values, i);
        // An empty or NULL value is replaced by "NA", so after reading such a row the getters
        // return "NA" rather than an empty string.
        if (value.empty()) {
            cDebug << "Invalid argument: Empty entry for \"" << column << "\" in " << "callback" << std::endl;
            value = "NA";
        }
        // Columns other than these two are ignored, and each store takes the lock on its own.
        if (column == "CompanyCode") {
            std::lock_guard<std::mutex> guard(lock);
            companyCode = value;
        } else if (column == "CameraName") {
            std::lock_guard<std::mutex> guard(lock);
            cameraName = value;
        }
    }
    return 0;
}

int DeviceTable::read() const
{
    return sqlDatabase::exec(getDatabase(), "SELECT * FROM " + name, callback);
}

std::string DeviceTable::getCompanyCode()
{
    std::lock_guard<std::mutex> guard(lock);
    return companyCode;
}

std::string DeviceTable::getCameraName()
{
    std::lock_guard<std::mutex> guard(lock);
    return cameraName;
}

void DeviceTable::resetForTesting()
{
    std::lock_guard<std::mutex> guard(lock);
    companyCode.clear();
    cameraName.clear();
}

}
