#pragma once

#include <string>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>

#include "params/OpCode.h"
#include "params/ValueRange.h"

namespace sqlDatabase::ParamTableElement {

using PointList = std::vector<cv::Point>;
using FloatPointList = std::vector<cv::Point2f>;
using OpCodeList = std::vector<ParamData::OpCode>;
using PointListList = std::vector<PointList>;

// The value kinds of a parameter row. The code is the index of the field's
// type in FieldRef, so a row's kind always follows from the field it binds.
enum ValueKind : int {
    BoolKind = 0,
    IntKind = 1,
    FloatKind = 2,
    TextKind = 3,
    PointsKind = 4,
    FloatPointsKind = 5,
    RectKind = 6,
    MatrixKind = 7,
    OpCodesKind = 8,
    PointListsKind = 9,
};

using FieldRef = std::variant<bool*, int*, float*, std::string*, PointList*, FloatPointList*, cv::Rect*, cv::Mat*,
                              OpCodeList*, PointListList*>;

// One declared parameter of a group: its row name in the `param` table, the
// group field it fills, the accepted values and the default, written in the
// same text form as a stored value ("" is the empty list or matrix).
struct ParamTuple {
    template <typename Field>
    ParamTuple(std::string name, Field& field, Checks checks, std::string defaultText)
        : name(std::move(name)), member(&field), checks(std::move(checks)), defaultText(std::move(defaultText))
    {
    }

    int kind() const { return static_cast<int>(member.index()); }
    const void* address() const
    {
        return std::visit([](auto* field) -> const void* { return field; }, member);
    }

    std::string name;
    FieldRef member;
    Checks checks;
    std::string defaultText;
};

}
