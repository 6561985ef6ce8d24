/*
 * Parses one shelf-label row into a polygon and appends it to the tag list, reporting bad numbers
 * through the debug stream.
 */
#include "params/ESLParam.h"

#include <stdexcept>

#include "util/Debug.h"

namespace sqlDatabase::ParamTableElement {

int ESLParam::update(const char* name, const char* value)
{
    // Built locally, so a rejected row never leaves a partial polygon in tags.
    PointList region;
    try {
        if (name == nullptr || value == nullptr)
            throw std::runtime_error("value is NULL");
        for (const auto& group : splitGroups(trimWhitespace(value))) {
            // Groups that do not split into exactly two parts are dropped; std::stoi throws
            // invalid_argument or out_of_range for a bad coordinate.
            if (group.size() == 2)
                region.emplace_back(std::stoi(group[0]), std::stoi(group[1]));
        }
    } catch (const std::exception& e) {
        const char* prefix = dynamic_cast<const std::invalid_argument*>(&e) ? "Invalid argument: "
                             : dynamic_cast<const std::out_of_range*>(&e) ? "Out of range: "
                                                                            : "Exception: ";
        cDebug << prefix << e.what() << " in ESLTable: update" << std::endl;
        cDebug << " > Affected row has: \"" << (name ? name : "") << "\", \"" << (value ? value : "") << "\""
               << std::endl;
        return ValueRejected;
    }
    // For example, "1,2|3,4|5" yields two points because the lone 5 is skipped, so the row is
    // rejected.
    if (region.size() < 3)
        return ValueRejected;
    tags.push_back(ESL_Tag{name, std::move(region)});
    return GroupComplete;
}

}
