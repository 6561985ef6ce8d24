/*
 * Reads the zone table of the multi-zone database into a process-wide list of parsed rows, guarded
 * by one static mutex. readTable runs SELECT through the static callback, which parses each row
 * with parseRow and merges it into a RowsRead that belongs to that one read. The shared list is
 * replaced only after the whole read is done. copyStaticToNotStaticMember and initZoneSharedPtr
 * then take a per-object snapshot of that list: the first shares its pointers, the second holds
 * separate copies.
 */
#include "params/ZoneTable.h"

#include "storage/SqlDatabase.h"
#include "util/Debug.h"

namespace sqlDatabase {

using ParamTableElement::ZoneParam;

std::mutex ZoneTable::listLock;
std::vector<ZoneParamPtr> ZoneTable::zoneParamList;

namespace {

// Parses one row. A rejected or NULL column keeps what the parser left in
// that field; the row and its other columns stand. Each rejected column is
// described in `problems` when given.
ZoneParamPtr parseRow(int columns, char** values, char** names, std::vector<std::string>* problems)
{
    auto row = std::make_shared<ZoneParam>();
    std::vector<std::string> rejected;
    for (int i = 0; i < columns; ++i) {
        // Columns without a name cannot be matched to a field, so they are skipped and not
        // reported.
        if (names == nullptr || names[i] == nullptr)
            continue;
        const char* value = values == nullptr ? nullptr : values[i];
        // Rejections are collected first and logged after the loop, so each message can name the
        // row by its cameraId even when that column comes after the rejected one.
        if (row->update(names[i], value) == ParamTableElement::ValueRejected)
            rejected.push_back(std::string(names[i]) +
                               (value == nullptr ? std::string(" NULL") : " \"" + std::string(value) + "\""));
    }
    for (const auto& column : rejected) {
        const std::string message =
            "ZoneTable: row \"" + row->getCameraId() + "\" kept, its column " + column + " was not accepted";
        cDebug << message << std::endl;
        if (problems != nullptr)
            problems->push_back(message);
    }
    return row;
}

// Keeps the first row for each cameraId; a later row with the same id is dropped with no message.
// The scan is linear, so a read of n rows costs up to n² comparisons.
void merge(std::vector<ZoneParamPtr>& list, ZoneParamPtr row)
{
    for (const auto& existing : list)
        if (existing->getCameraId() == row->getCameraId())
            return;
    list.push_back(std::move(row));
}

}

ZoneTable::ZoneTable() : BasicTable("ZoneTable") {}

std::string ZoneTable::createStatement() const
{
    std::string sql = "CREATE TABLE IF NOT EXISTS " + name + " (";
    // A default ZoneParam is built only to list its columns. Each column becomes "name
    // varchar(255) not null", joined by commas.
    const ZoneParam columns;
    for (std::size_t i = 0; i < columns.getRows().size(); ++i)
        sql += (i > 0 ? ", " : "") + columns.getRows()[i].name + " varchar(255) not null";
    return sql + ");";
}

int ZoneTable::create() const
{
    return sqlDatabase::exec(BasicTable::shared(DatabaseName::MultiZone), createStatement());
}

int ZoneTable::readTable() const
{
    RowsRead read;
    const int rc = sqlDatabase::exec(BasicTable::shared(DatabaseName::MultiZone), "SELECT * FROM " + name, callback,
                                     &read);
    {
        std::lock_guard<std::mutex> guard(listLock);
        // The rows gathered into the local RowsRead replace the shared list in one move under the
        // lock. Other threads see either the old list or the complete new one, never a half-read
        // table.
        zoneParamList = std::move(read.rows);
    }
    // Problems are reported after the lock is released, so a sink that reads the list does not
    // wait on listLock.
    if (report)
        for (const auto& problem : read.problems)
            report(problem);
    return rc;
}

int ZoneTable::callback(void* arg, int columns, char** values, char** names)
{
    auto* read = static_cast<RowsRead*>(arg);
    ZoneParamPtr row = parseRow(columns, values, names, read != nullptr ? &read->problems : nullptr);
    // With a RowsRead no lock is taken, since that object belongs to the one read in progress.
    // With a null arg the row goes straight into the shared list under the lock.
    if (read != nullptr) {
        merge(read->rows, std::move(row));
        return 0;
    }
    std::lock_guard<std::mutex> guard(listLock);
    merge(zoneParamList, std::move(row));
    return 0;
}

void ZoneTable::copyStaticToNotStaticMember()
{
    std::lock_guard<std::mutex> guard(listLock);
    // Copies the pointers only. This list shares the same ZoneParam objects as the process-wide
    // list and keeps them alive after a later read replaces that list.
    notStaticZoneParamList = zoneParamList;
}

void ZoneTable::initZoneSharedPtr()
{
    // Each row is copied into a new ZoneParam, so these records can be changed without touching
    // the rows that other holders of the process-wide list see.
    std::lock_guard<std::mutex> guard(listLock);
    zoneSharedPtrList.clear();
    for (const auto& row : zoneParamList)
        zoneSharedPtrList.push_back(std::make_shared<ZoneParam>(*row));
}

std::vector<ZoneParamPtr> ZoneTable::getZoneParamList()
{
    std::lock_guard<std::mutex> guard(listLock);
    // Returns a copy of the vector taken under the lock; the rows themselves stay shared.
    return zoneParamList;
}

void ZoneTable::clearZoneParamList()
{
    std::lock_guard<std::mutex> guard(listLock);
    zoneParamList.clear();
}

}
