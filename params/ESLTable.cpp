/*
 * Reads the tag table into a local ESLParam and moves the result into the process-wide list under
 * listLock, so readers never see a half-built list. The other methods copy or clear that list
 * under the same lock.
 */
#include "params/ESLTable.h"

#include "storage/SqlDatabase.h"

namespace sqlDatabase {

std::mutex ESLTable::listLock;
ParamTableElement::ESLParam ESLTable::eslParam;

ESLTable::ESLTable() : BasicTable("ESLTable") {}

int ESLTable::readTable() const
{
    ParamTableElement::ESLParam read;
    // The query runs without the lock held; the callback appends to read because arg is non-null.
    const int rc = sqlDatabase::exec(BasicTable::shared(DatabaseName::Esl), "SELECT * FROM " + name, callback, &read);
    std::lock_guard<std::mutex> guard(listLock);
    eslParam.getTags() = std::move(read.getTags());
    return rc;
}

int ESLTable::callback(void* arg, int columns, char** values, char**)
{
    // A short row or a null values array gives a null name or value, which ESLParam::update
    // rejects.
    const char* name = columns > 0 && values != nullptr ? values[0] : nullptr;
    const char* value = columns > 1 && values != nullptr ? values[1] : nullptr;
    // The update result is ignored; 0 is returned for every row, rejected or not.
    if (arg != nullptr) {
        static_cast<ParamTableElement::ESLParam*>(arg)->update(name, value);
        return 0;
    }
    std::lock_guard<std::mutex> guard(listLock);
    eslParam.update(name, value);
    return 0;
}

void ESLTable::copyStaticToNotStaticMember()
{
    std::lock_guard<std::mutex> guard(listLock);
    eslParamCopy.getTags() = eslParam.getTags();
}

std::vector<ESLTable::ESL_Tag> ESLTable::getStaticTags()
{
    // The returned vector is copied while the guard is still held.
    std::lock_guard<std::mutex> guard(listLock);
    return eslParam.getTags();
}

void ESLTable::clearStaticTags()
{
    std::lock_guard<std::mutex> guard(listLock);
    eslParam.clear();
}

}
