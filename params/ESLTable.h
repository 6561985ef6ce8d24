#pragma once

#include <mutex>
#include <vector>

#include "params/ESLParam.h"
#include "storage/BasicTable.h"

namespace sqlDatabase {

// The shelf-label tag table of the tag database, which the program only
// reads. A read rebuilds the process-wide tag list; a full refresh then
// copies it into this object. The process-wide list is guarded: it is
// rebuilt by a refresh on one thread while the heat tracker copies it on
// another.
class ESLTable : public BasicTable {
public:
    using ESL_Tag = ParamTableElement::ESLParam::ESL_Tag;

    ESLTable();

    // Empties the process-wide list and re-reads the table on the tag
    // database. Returns the SQLite result code; on failure the list is empty.
    int readTable() const;
    // Row callback of "SELECT * FROM ESLTable": first column the name, second
    // the polygon. arg: the ESLParam to append to, or null for the process-wide list.
    static int callback(void* arg, int columns, char** values, char** names);

    // This object's tags become a copy of the process-wide list.
    void copyStaticToNotStaticMember();
    // A copy of the process-wide list (what the heat tracker takes).
    static std::vector<ESL_Tag> getStaticTags();
    static void clearStaticTags();

    const ParamTableElement::ESLParam& getEslParam() const { return eslParamCopy; }

private:
    static std::mutex listLock;
    static ParamTableElement::ESLParam eslParam;

    ParamTableElement::ESLParam eslParamCopy;
};

}
