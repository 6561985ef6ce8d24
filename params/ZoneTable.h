#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "params/ZoneParam.h"
#include "storage/BasicTable.h"

namespace sqlDatabase {

using ZoneParamPtr = std::shared_ptr<ParamTableElement::ZoneParam>;

// The counting regions of the multi-zone database. A read fills the
// process-wide list (one row per cameraId, the first read wins); a full
// refresh then gives this object its own list and a list of shared copies,
// which the scaled settings turn into per-region records. Readers holding a
// copy keep it valid across later reads: nothing is overwritten in place.
class ZoneTable : public BasicTable {
public:
    ZoneTable();

    // The CREATE TABLE IF NOT EXISTS statement of the table.
    std::string createStatement() const;
    // Runs it on the multi-zone database; returns the SQLite result code.
    int create() const;

    // What one read gathers: the rows, and a line for every column that was
    // not accepted (the row is kept; only that column is affected).
    struct RowsRead {
        std::vector<ZoneParamPtr> rows;
        std::vector<std::string> problems;
    };

    // Where the lines of rejected columns go besides the console (the
    // program's log); set before the first read.
    void setReport(std::function<void(const std::string&)> sink) { report = std::move(sink); }

    // Re-reads the table on the multi-zone database into the process-wide
    // list and reports its rejected columns. Returns the SQLite result code;
    // on failure the list is empty.
    int readTable() const;
    // Row callback of "SELECT * FROM ZoneTable". arg: the RowsRead to merge
    // the row into, or null for the process-wide list.
    static int callback(void* arg, int columns, char** values, char** names);

    // The object's own list becomes the process-wide list (the same rows).
    void copyStaticToNotStaticMember();
    // Rebuilds the shared copies from the process-wide list.
    void initZoneSharedPtr();

    static std::vector<ZoneParamPtr> getZoneParamList();
    static void clearZoneParamList();
    const std::vector<ZoneParamPtr>& getNotStaticZoneParamList() const { return notStaticZoneParamList; }
    const std::vector<ZoneParamPtr>& getZoneSharedPtrList() const { return zoneSharedPtrList; }

private:
    static std::mutex listLock;
    static std::vector<ZoneParamPtr> zoneParamList;

    std::function<void(const std::string&)> report;
    std::vector<ZoneParamPtr> notStaticZoneParamList;
    std::vector<ZoneParamPtr> zoneSharedPtrList;
};

}
