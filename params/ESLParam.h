#pragma once

#include <string>
#include <vector>

#include "params/BasicParam.h"

namespace sqlDatabase::ParamTableElement {

// The shelf-label tags: named polygons of integer image points, in load order.
class ESLParam : public BasicParam {
public:
    struct ESL_Tag {
        std::string name;
        PointList region;
    };

    // Parses value as a polygon ("x,y|x,y|..."; malformed groups skipped) and
    // appends the tag. Returns GroupComplete when a tag was appended and
    // ValueRejected when the polygon has fewer than three points, or when the
    // name or value is NULL or a coordinate is not a number (reported).
    int update(const char* name, const char* value) override;

    KESTRINE_PARAM_ACCESSOR(getTags, tags)
    void clear() { tags.clear(); }

private:
    std::vector<ESL_Tag> tags;
};

}
