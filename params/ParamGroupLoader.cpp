/*
 * Routes each row of the param table, read through the SQLite row callback, to the first group
 * that takes it, and records which groups completed. load clears that tracking first, so every
 * load starts from zero statuses and a zero counter.
 */
#include "params/ParamGroupLoader.h"

#include "storage/SqlDatabase.h"
#include "util/Debug.h"

namespace sqlDatabase::ParamTableElement {

ParamGroupLoader::ParamGroupLoader(std::vector<BasicParam*> groups)
    : groups(std::move(groups)), statuses(this->groups.size(), 0)
{
}

void ParamGroupLoader::resetUpdateTracking()
{
    for (auto* group : groups)
        group->resetUpdateTracking();
    std::fill(statuses.begin(), statuses.end(), 0);
    updateCounter = 0;
}

void ParamGroupLoader::offer(const char* name, const char* value)
{
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // A completed group never sees another row, so a repeated name goes to the groups after
        // it.
        if (statuses[i] == 1)
            continue;
        const int result = groups[i]->update(name, value);
        if (result == GroupComplete) {
            statuses[i] = 1;
            ++updateCounter;
            return;
        }
        // A row that every group rejects or does not know falls out of the loop and is dropped.
        if (result == ValueAccepted)
            return;
    }
}

int ParamGroupLoader::callback(void* loader, int columns, char** values, char**)
{
    auto* self = static_cast<ParamGroupLoader*>(loader);
    self->offer(columns > 0 && values != nullptr ? values[0] : nullptr,
                columns > 1 && values != nullptr ? values[1] : nullptr);
    // Returning 0 keeps the select going through every row.
    return 0;
}

int ParamGroupLoader::load(const std::string& database)
{
    resetUpdateTracking();
    return sqlDatabase::exec(database, "SELECT * FROM " + BasicParam::table, callback, this);
}

void ParamGroupLoader::reportMissing() const
{
    bool allComplete = true;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (statuses[i] == 1)
            continue;
        allComplete = false;
        groups[i]->reportMissing();
    }
    if (allComplete)
        cDebug << "All parameter exists and processed" << std::endl;
}

}
