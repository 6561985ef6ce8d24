#pragma once

#include <string>
#include <vector>

#include "params/BasicParam.h"

namespace sqlDatabase::ParamTableElement {

// Loads the `param` table into a list of groups: each stored row is offered
// to the groups in list order, skipping those already complete, until one
// accepts it; a rejected or unknown row goes on to the next group. Tracks
// which groups completed, and reports and inserts the rows nobody delivered.
// Borrows the groups; they must outlive the loader.
class ParamGroupLoader {
public:
    explicit ParamGroupLoader(std::vector<BasicParam*> groups);

    // Resets the row tracking of every group and the completion statuses.
    void resetUpdateTracking();
    // Offers one stored row.
    void offer(const char* name, const char* value);
    // Row callback for "SELECT * FROM param": arg is the loader.
    static int callback(void* loader, int columns, char** values, char** names);
    // resetUpdateTracking, then reads every row of `param` from the database.
    // Returns the SQLite result code.
    int load(const std::string& database);
    // reportMissing of every incomplete group, or "All parameter exists and
    // processed" when every group completed.
    void reportMissing() const;

    UpdateStatus getStatus(std::size_t group) const { return statuses.at(group); }
    int getUpdateCounter() const { return updateCounter; }

private:
    std::vector<BasicParam*> groups;
    std::vector<UpdateStatus> statuses;
    int updateCounter = 0;
};

}
