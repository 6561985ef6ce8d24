/*
 * Converts parameter values to and from the text that the `param` table stores. Floating-point
 * numbers are always streamed in the classic locale, so the decimal mark is '.' and cannot clash
 * with the ',' and '|' separators that splitGroups reads. Point and op-code lists use ',' inside
 * an element and '|' between elements. Nested point lists become a JSON array of such strings.
 * Matrices are read from the bracket form "[a, b; c, d]" into a new CV_64F matrix, with each
 * element parsed by std::stod.
 */
#include "params/ParamText.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace sqlDatabase::ParamTableElement {
namespace {

constexpr const char* whitespace = " \t\f\v\n\r";

std::string streamed(double value)
{
    std::ostringstream out;
    // With a locale that writes 1,5 for one and a half, the comma would split a float point into
    // two elements.
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

template <typename Point>
std::string formatPoints(const std::vector<Point>& points)
{
    std::string text;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0)
            text += '|';
        // Integer coordinates go through std::to_string; float coordinates use the classic-locale
        // stream, for example {1.5, 2} gives "1.5,2".
        if constexpr (std::is_integral_v<decltype(points[i].x)>)
            text += std::to_string(points[i].x) + ',' + std::to_string(points[i].y);
        else
            text += streamed(points[i].x) + ',' + streamed(points[i].y);
    }
    return text;
}

}

std::string trimWhitespace(const std::string& text)
{
    const auto first = text.find_first_not_of(whitespace);
    // An empty or all-whitespace text has no first character, so "  " comes back as "  ".
    if (first == std::string::npos)
        return text;
    const auto last = text.find_last_not_of(whitespace);
    // For "  ab ", first is 2 and last is 3, so substr(2, 2) gives "ab".
    return text.substr(first, last - first + 1);
}

std::vector<std::vector<std::string>> splitGroups(const std::string& text)
{
    std::vector<std::vector<std::string>> groups;
    std::vector<std::string> group;
    std::string element;
    // The extra step at i == size acts as a closing '|'. For example, "1,2|3" gives
    // {{"1","2"},{"3"}}, and "" gives {{""}}.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '|';
        if (c == ',' || c == '|') {
            group.push_back(element);
            element.clear();
            if (c == '|') {
                groups.push_back(std::move(group));
                group.clear();
            }
        } else {
            element.push_back(c);
        }
    }
    return groups;
}

void parseMatrix(cv::Mat& target, const std::string& text)
{
    const auto open = text.find('[');
    const auto close = open == std::string::npos ? std::string::npos : text.find(']', open);
    if (close == std::string::npos) {
        target.release();
        throw std::invalid_argument("Missing square brackets");
    }

    // The row count comes from every ';' in the text. The column count comes from the first row,
    // read from '[' to the first ';'. For "[1, 2; 3, 4]" that row is "1, 2", so the result is 2 by
    // 2.
    const int rows = 1 + static_cast<int>(std::count(text.begin(), text.end(), ';'));
    const auto firstRowEnd = text.find(';', open);
    const auto firstRow = text.substr(open + 1, firstRowEnd == std::string::npos ? std::string::npos
                                                                                  : firstRowEnd - open - 1);
    const int cols = 1 + static_cast<int>(std::count(firstRow.begin(), firstRow.end(), ','));

    // Assigning a new zero-filled matrix detaches target from any buffer it shared before.
    target = cv::Mat(rows, cols, CV_64F, cv::Scalar(0.0));

    std::size_t pos = open + 1;
    for (int r = 0; r < rows; ++r) {
        const auto rowEnd = text.find_first_of(";]", pos);
        if (rowEnd == std::string::npos && r != rows - 1)
            throw std::length_error("Requires " + std::to_string(rows) + " row(s) but only " + std::to_string(r + 1) +
                                    " row(s) is/are supplied");
        for (int c = 0; c < cols; ++c) {
            // std::stod skips leading spaces, so " 2" parses as 2. An empty or non-numeric element
            // makes stod throw std::invalid_argument.
            const auto sep = pos > text.size() ? std::string::npos : text.find_first_of(",;]", pos);
            if (sep == std::string::npos && c != cols - 1)
                throw std::length_error("Requires " + std::to_string(cols) + " col(s) but only " +
                                        std::to_string(c + 1) + " col(s) is/are supplied");
            const std::string element = pos > text.size() ? std::string()
                                        : sep == std::string::npos ? text.substr(pos)
                                                                   : text.substr(pos, sep - pos);
            target.at<double>(r, c) = std::stod(element);
            // The last column must end at the row's own terminator. For "[1,2;3,4,5]", row 1 ends
            // its second element at ',' while rowEnd is ']', so this throws.
            if (c == cols - 1 && sep != rowEnd)
                throw std::length_error("Matrix structure integrity error");
            pos = sep == std::string::npos ? text.size() + 1 : sep + 1;
        }
    }
}

std::string operator<<(cv::Mat& target, const std::string& text)
{
    parseMatrix(target, text);
    return text;
}

// Booleans are stored as "1" and "0", which matches range(0, 1) checks such as PinkPatch's.
std::string formatValue(bool value) { return value ? "1" : "0"; }
std::string formatValue(int value) { return std::to_string(value); }
std::string formatValue(float value) { return streamed(value); }
std::string formatValue(double value) { return streamed(value); }
std::string formatValue(const std::string& value) { return value; }
// A null pointer gives the empty text instead of constructing std::string from null.
std::string formatValue(const char* value) { return value == nullptr ? std::string() : std::string(value); }

std::string formatValue(const cv::Rect& value)
{
    return std::to_string(value.x) + ',' + std::to_string(value.y) + ',' + std::to_string(value.width) + ',' +
           std::to_string(value.height);
}

std::string formatValue(const cv::Mat& value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

std::string formatValue(const PointList& value) { return formatPoints(value); }
std::string formatValue(const FloatPointList& value) { return formatPoints(value); }

std::string formatValue(const OpCodeList& value)
{
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0)
            text += '|';
        text += value[i].code;
        // Each entry is its code followed by its count, for example "e,5", with entries joined by
        // '|'.
        text += ',' + std::to_string(value[i].count);
    }
    return text;
}

std::string formatValue(const PointListList& value)
{
    // Each inner list is first flattened to "x,y|x,y" and then stored as one JSON string, for
    // example ["1,2|3,4","5,6"].
    nlohmann::json lists = nlohmann::json::array();
    for (const auto& list : value)
        lists.push_back(formatPoints(list));
    return lists.dump();
}

std::string formatValue(const nlohmann::json& value) { return value.dump(); }

std::string formatField(const ParamTuple& row)
{
    // visit dereferences whichever pointer the row binds and picks the formatValue overload for
    // that field type.
    return std::visit([](const auto* field) { return formatValue(*field); }, row.member);
}

}
