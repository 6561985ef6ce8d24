#include "params/ZoneTable.h"

#include "storage/SqlDatabase.h"
#include "util/Debug.h"

namespace sqlDatabase {

using ParamTableElement::ZoneParam;

std::mutex ZoneTable::listLock;
std::vector<ZoneParamPtr> ZoneTable::zoneParamList;

namespace {

// Parses one row; a row with a rejected or NULL column is left out.
ZoneParamPtr parseRow(int columns, char** values, char** names)
{
    auto row = std::make_shared<ZoneParam>();
    bool usable = true;
    for (int i = 0; i < columns; ++i) {
        if (names == nullptr || names[i] == nullptr)
            continue;
        if (row->update(names[i], values == nullptr ? nullptr : values[i]) == ParamTableElement::ValueRejected)
            usable = false;
    }
    if (!usable) {
        cDebug << "ZoneTable: row \"" << row->getCameraId() << "\" skipped" << std::endl;
        return nullptr;
    }
    return row;
}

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
    std::vector<ZoneParamPtr> rows;
    const int rc = sqlDatabase::exec(BasicTable::shared(DatabaseName::MultiZone), "SELECT * FROM " + name, callback,
                                     &rows);
    std::lock_guard<std::mutex> guard(listLock);
    zoneParamList = std::move(rows);
    return rc;
}

int ZoneTable::callback(void* arg, int columns, char** values, char** names)
{
    ZoneParamPtr row = parseRow(columns, values, names);
    if (!row)
        return 0;
    if (arg != nullptr) {
        merge(*static_cast<std::vector<ZoneParamPtr>*>(arg), std::move(row));
        return 0;
    }
    std::lock_guard<std::mutex> guard(listLock);
    merge(zoneParamList, std::move(row));
    return 0;
}

void ZoneTable::copyStaticToNotStaticMember()
{
    std::lock_guard<std::mutex> guard(listLock);
    notStaticZoneParamList = zoneParamList;
}

void ZoneTable::initZoneSharedPtr()
{
    std::lock_guard<std::mutex> guard(listLock);
    zoneSharedPtrList.clear();
    for (const auto& row : zoneParamList)
        zoneSharedPtrList.push_back(std::make_shared<ZoneParam>(*row));
}

std::vector<ZoneParamPtr> ZoneTable::getZoneParamList()
{
    std::lock_guard<std::mutex> guard(listLock);
    return zoneParamList;
}

void ZoneTable::clearZoneParamList()
{
    std::lock_guard<std::mutex> guard(listLock);
    zoneParamList.clear();
}

}
