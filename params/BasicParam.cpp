/*
 * Loads, checks and stores parameter groups. Each group binds named rows to its own fields.
 * declare() gives each field its default, and update() parses one stored text per row through
 * convert(), tracking which rows were accepted or rejected. reportMissing() then inserts rows that
 * got no value. Writing back goes through writeText(), which skips unchanged values and stamps a
 * LastUpdate row. Reads collect their rows into the static getParam through a SQL row callback.
 */
#include "params/BasicParam.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

#include "storage/BasicTable.h"
#include "storage/SqlDatabase.h"
#include "util/Debug.h"

namespace sqlDatabase::ParamTableElement {

const std::string BasicParam::table = "param";
// This is shared by all groups. Each readParam() call clears it first, so the values from the
// previous read are lost.
std::vector<std::string> BasicParam::getParam;

namespace {

// What the write-back's check query found for one call.
struct StoredValue {
    // This stays false when the check query returns no row, because the callback is then never
    // called.
    bool found = false;
    bool isNull = false;
    std::string text;
};

// A row without checks is compared against a ValueRange that is default-constructed.
const ValueRange& firstCheck(const ParamTuple& row)
{
    static const ValueRange unbounded{};
    return row.checks.empty() ? unbounded : row.checks.front();
}

// Both bounds are inclusive: a value equal to the lower or the upper bound is accepted.
void requireWithin(float value, const ValueRange& check)
{
    if (value < check.lower || value > check.upper)
        throw std::out_of_range("Invalid range");
}

void requireElementCount(const std::vector<std::string>& group, std::size_t count)
{
    if (group.size() != count)
        throw std::length_error("Requires exactly " + std::to_string(count) + " splited elements but " +
                                std::to_string(group.size()) + " is/are supplied");
}

// Points are checked only when the row has exactly two checks, the first for x and the second for
// y. With any other number of checks, points are not checked at all.
template <typename Point>
void checkPoint(const Point& point, const Checks& checks)
{
    if (checks.size() != 2)
        return;
    requireWithin(static_cast<float>(point.x), checks[0]);
    requireWithin(static_cast<float>(point.y), checks[1]);
}

// A LIKE operand that matches the name itself only.
std::string likeName(const std::string& name)
{
    // The LIKE wildcards in the name are escaped, so that, for example, a "_" in a name matches
    // only an underscore and not any single character.
    return sqlDatabase::quote(sqlDatabase::escapeLike(name)) + " ESCAPE '\\'";
}

}

// Fields are rebound by offset. For example, a field at other + 40 becomes a pointer to this + 40.
// This only works if each row's pointer lies inside the object being copied.
BasicParam::BasicParam(const BasicParam& other)
    : rows(other.rows), rowStatus(other.rowStatus), processedCount(other.processedCount)
{
    // Every bound field lies inside the group object: keep its offset, change its object.
    const auto* from = reinterpret_cast<const char*>(&other);
    auto* to = reinterpret_cast<char*>(this);
    for (auto& row : rows) {
        std::visit(
            [&](auto*& field) {
                using Field = std::remove_pointer_t<std::remove_reference_t<decltype(field)>>;
                field = reinterpret_cast<Field*>(to + (reinterpret_cast<const char*>(field) - from));
            },
            row.member);
    }
}

// A row with an empty default gets its type's value-initialized value, such as false, 0, an empty
// string or an empty list. A default that cannot be parsed is only logged, and the field keeps
// whatever convert left in it.
void BasicParam::declare(std::vector<ParamTuple> catalogue)
{
    rows = std::move(catalogue);
    rowStatus.assign(rows.size(), RowNotReceived);
    processedCount = 0;
    for (const auto& row : rows) {
        if (row.defaultText.empty()) {
            std::visit([](auto* field) { *field = std::remove_pointer_t<decltype(field)>{}; }, row.member);
            continue;
        }
        try {
            convert(row, row.defaultText);
        } catch (const std::exception& e) {
            Debug::getInstance() << "Invalid default of \"" << row.name << "\": " << e.what() << std::endl;
        }
    }
}

void BasicParam::convert(const ParamTuple& row, const std::string& value)
{
    const std::string text = ParamTableElement::trimWhitespace(value);
    // A list kind clears its field before parsing, so a text that fails partway leaves only the
    // elements parsed so far. Rect and matrix fields are overwritten in place.
    switch (row.kind()) {
    case BoolKind: {
        const int parsed = std::stoi(value);
        requireWithin(static_cast<float>(parsed), firstCheck(row));
        *std::get<bool*>(row.member) = parsed != 0;
        break;
    }
    // When the first check has a nonzero checkKind, even values are rejected. For example, "4"
    // throws "not odd" while "5" is then range-checked.
    case IntKind: {
        const int parsed = std::stoi(value);
        if (firstCheck(row).checkKind != 0 && parsed % 2 == 0)
            throw std::out_of_range("not odd");
        requireWithin(static_cast<float>(parsed), firstCheck(row));
        *std::get<int*>(row.member) = parsed;
        break;
    }
    case FloatKind: {
        const float parsed = std::stof(value);
        // "nan" and "inf" parse, but a non-finite setting would poison every computation reading it.
        if (!std::isfinite(parsed))
            throw std::out_of_range("Invalid range");
        requireWithin(parsed, firstCheck(row));
        *std::get<float*>(row.member) = parsed;
        break;
    }
    case TextKind:
        *std::get<std::string*>(row.member) = text;
        break;
    case PointsKind: {
        auto& points = *std::get<PointList*>(row.member);
        points.clear();
        if (text.empty())
            break;
        for (const auto& group : splitGroups(text)) {
            // A group that does not have exactly two elements is skipped without an error.
            // FloatPointsKind, by contrast, throws for the same case.
            if (group.size() != 2)
                continue;
            const cv::Point point(std::stoi(group[0]), std::stoi(group[1]));
            checkPoint(point, row.checks);
            points.push_back(point);
        }
        break;
    }
    case FloatPointsKind: {
        auto& points = *std::get<FloatPointList*>(row.member);
        points.clear();
        if (text.empty())
            break;
        for (const auto& group : splitGroups(text)) {
            requireElementCount(group, 2);
            const cv::Point2f point(std::stof(group[0]), std::stof(group[1]));
            checkPoint(point, row.checks);
            points.push_back(point);
        }
        break;
    }
    case RectKind: {
        auto& rect = *std::get<cv::Rect*>(row.member);
        if (text.empty())
            break;
        // Each group overwrites the same rectangle, so the last group wins. For example,
        // "50,50,80,20" sets x 50, y 50, width 80 and height 20.
        for (const auto& group : splitGroups(text)) {
            requireElementCount(group, 4);
            rect.x = std::stoi(group[0]);
            rect.y = std::stoi(group[1]);
            rect.width = std::stoi(group[2]);
            rect.height = std::stoi(group[3]);
        }
        break;
    }
    case MatrixKind:
        parseMatrix(*std::get<cv::Mat*>(row.member), text);
        break;
    case OpCodesKind: {
        auto& codes = *std::get<OpCodeList*>(row.member);
        codes.clear();
        if (text.empty())
            break;
        for (const auto& group : splitGroups(text)) {
            requireElementCount(group, 2);
            const std::string code = ParamTableElement::trimWhitespace(group[0]);
            if (code.size() != 1)
                throw std::length_error("Invalid opcode length");
            // Each opcode is one character followed by an integer. For example, the group "a,3"
            // gives {'a', 3}, while "ab,3" throws a length error.
            codes.push_back(ParamData::OpCode{code[0], std::stoi(group[1])});
        }
        break;
    }
    case PointListsKind: {
        auto& lists = *std::get<PointListList*>(row.member);
        lists.clear();
        const auto parsed = nlohmann::json::parse(text);
        // Null gives no lists, an array or an object gives one list per element, and any other
        // JSON value counts as one.
        const std::size_t count = parsed.is_null()                           ? 0
                                  : (parsed.is_array() || parsed.is_object()) ? parsed.size()
                                                                              : 1;
        lists.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string listText = ParamTableElement::trimWhitespace(parsed.at(i).get<std::string>());
            for (const auto& group : splitGroups(listText)) {
                if (group.size() != 2)
                    continue;
                const cv::Point point(std::stoi(group[0]), std::stoi(group[1]));
                checkPoint(point, row.checks);
                lists[i].push_back(point);
            }
        }
        break;
    }
    }
}

int BasicParam::update(const char* name, const char* value)
{
    if (name == nullptr)
        return NotInGroup;
    std::size_t index = 0;
    // This finds the first row with this name that has not been accepted since the last reset, so
    // a name that was already accepted returns NotInGroup.
    while (index < rows.size() && (rowStatus[index] == RowAccepted || rows[index].name != name))
        ++index;
    if (index == rows.size())
        return NotInGroup;

    std::string prefix;
    std::string message;
    try {
        if (value == nullptr)
            throw std::runtime_error("value is NULL");
        convert(rows[index], value);
        rowStatus[index] = RowAccepted;
        ++processedCount;
        // For example, in a three-row group, the third processed value returns GroupComplete and
        // the first two return ValueAccepted.
        return processedCount == static_cast<int>(rows.size()) ? GroupComplete : ValueAccepted;
    } catch (const std::invalid_argument& e) {
        prefix = "Invalid argument: ";
        message = e.what();
    } catch (const std::length_error& e) {
        prefix = "Length error: ";
        message = e.what();
    } catch (const std::out_of_range& e) {
        prefix = "Out of range: ";
        message = e.what();
    } catch (const std::exception& e) {
        prefix = "Exception: ";
        message = e.what();
    }
    cDebug << prefix << message << " in " << table << ": " << "update" << std::endl;
    cDebug << " > Affected row has: \"" << name << "\", \"" << (value == nullptr ? "" : value) << "\"" << std::endl;
    // A rejected row still counts toward processedCount, so a group whose rows are all processed
    // is complete even if some values were rejected.
    rowStatus[index] = RowRejected;
    ++processedCount;
    return ValueRejected;
}

void BasicParam::resetUpdateTracking()
{
    std::fill(rowStatus.begin(), rowStatus.end(), RowNotReceived);
    processedCount = 0;
}

void BasicParam::copyValuesFrom(const BasicParam& source)
{
    // The copy works only between groups of the same class with the same number of rows. Otherwise
    // it is only logged and nothing is copied.
    if (typeid(*this) != typeid(source) || rows.size() != source.rows.size()) {
        cDebug << "copyValuesFrom: groups of different classes" << std::endl;
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Visiting both variants together assigns a value only where the two rows hold the same
        // field type. Any pair with different types is skipped.
        std::visit(
            [](auto* target, const auto* from) {
                if constexpr (std::is_same_v<std::remove_const_t<std::remove_pointer_t<decltype(from)>>,
                                             std::remove_pointer_t<decltype(target)>>)
                    *target = *from;
            },
            rows[i].member, source.rows[i].member);
    }
}

void BasicParam::reportMissing() const
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Only rows that never received a value are inserted. Rejected rows are neither reported
        // nor inserted.
        if (rowStatus[i] != RowNotReceived)
            continue;
        cDebug << "Database warning: \"" << rows[i].name << "\" is missing and using a default value" << std::endl;
        insertText(rows[i].name, formatField(rows[i]));
    }
}

const ParamTuple* BasicParam::findTuple(const std::string& name) const
{
    for (const auto& row : rows)
        if (row.name == name)
            return &row;
    return nullptr;
}

const ParamTuple* BasicParam::findTupleByMember(const void* field) const
{
    for (const auto& row : rows)
        if (row.address() == field)
            return &row;
    return nullptr;
}

// The row is found by the field's address, so only a field that declare() bound can be written.
// Any other field is only logged.
void BasicParam::set(const bool& field) const
{
    if (const ParamTuple* row = findTupleByMember(&field)) {
        set(field, row->name);
        return;
    }
    cDebug << "set" << ": Error setting an unregistered parameter containing the value: " << formatValue(field)
           << std::endl;
}

void BasicParam::set(const int& field) const
{
    if (const ParamTuple* row = findTupleByMember(&field)) {
        set(field, row->name);
        return;
    }
    cDebug << "set" << ": Error setting an unregistered parameter containing the value: " << formatValue(field)
           << std::endl;
}

void BasicParam::writeText(const std::string& text, const std::string& name)
{
    const std::string db = database();
    StoredValue stored;
    // The check query and the UPDATE both use likeName, so they find the same row.
    sqlDatabase::exec(db, "Select value from " + table + " where param like " + likeName(name) + " limit 1",
                      updatedCallback, &stored);
    // An unchanged value causes no UPDATE and no new LastUpdate stamp. A stored NULL always counts
    // as changed.
    if (stored.found && !stored.isNull && stored.text == text)
        return;
    sqlDatabase::exec(db, "UPDATE " + table + " SET value = " + sqlDatabase::quote(text) + " WHERE param LIKE " +
                              likeName(name));
    // One LastUpdate row, whether or not the table declares its names unique.
    const std::string now = sqlDatabase::quote(std::to_string(static_cast<long long>(std::time(nullptr))));
    sqlDatabase::exec(db, "UPDATE " + table + " SET value = " + now + " WHERE param = 'LastUpdate'; INSERT INTO " +
                              table + " SELECT 'LastUpdate', " + now + " WHERE NOT EXISTS (SELECT 1 FROM " + table +
                              " WHERE param = 'LastUpdate');");
}

void BasicParam::insertText(const std::string& name, const std::string& text)
{
    sqlDatabase::exec(database(), "INSERT INTO " + table + " VALUES (" + sqlDatabase::quote(name) + " , " +
                                      sqlDatabase::quote(text) + ");");
}

std::vector<std::string> BasicParam::readParam(const std::string& name)
{
    getParam.clear();
    sqlDatabase::exec(database(), "SELECT VALUE FROM " + table + " WHERE " + table + " LIKE " + likeName(name),
                      readParamCallback);
    return getParam;
}

int BasicParam::readParamCallback(void*, int columns, char** values, char**)
{
    // The row callback appends one value per result row. Returning 0 lets the query go on to the
    // next row.
    getParam.push_back(columns > 0 ? sqlDatabase::columnText(values, 0) : std::string());
    return 0;
}

int BasicParam::updatedCallback(void* arg, int columns, char** values, char**)
{
    auto* stored = static_cast<StoredValue*>(arg);
    stored->found = true;
    // A missing column and a SQL NULL both count as null, so writeText never treats them as equal
    // to a text.
    stored->isNull = columns < 1 || values == nullptr || values[0] == nullptr;
    stored->text = columns > 0 ? sqlDatabase::columnText(values, 0) : std::string();
    return 0;
}

std::string BasicParam::database()
{
    return BasicTable::getDatabase();
}

}
