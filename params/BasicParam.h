#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "params/ParamText.h"
#include "params/ParamTuple.h"

// Accessor pair of a group field: a reference for writers, a const reference for readers.
#define KESTRINE_PARAM_ACCESSOR(getter, field) \
    auto& getter() { return field; }           \
    const auto& getter() const { return field; }

namespace sqlDatabase::ParamTableElement {

// Load state of a group within the parameter table: 0 incomplete, 1 complete.
using UpdateStatus = std::uint8_t;

enum RowStatus : std::uint8_t {
    RowNotReceived = 0,
    RowAccepted = 1,
    RowRejected = 3,
};

// Results of update().
enum UpdateResult : int {
    NotInGroup = 0,
    GroupComplete = 1,
    ValueAccepted = 2,
    ValueRejected = 3,
};

// Base of every parameter group. A group declares its rows once, in its
// constructor, as a catalogue of ParamTuple (name, field, accepted values,
// default) passed to declare(); everything else (parsing stored texts by
// kind, range checks, the reports, inserting missing rows and writing
// changed values back) happens here.
//
// Rows point into the group object. Copying a group rebinds the copy's rows
// to the copy's own fields; assignment is not offered, because a refresh
// copies parameter values only (copyValuesFrom) and never a group's runtime
// fields or row bookkeeping.
class BasicParam {
public:
    BasicParam() = default;
    BasicParam(const BasicParam& other);
    BasicParam& operator=(const BasicParam&) = delete;
    virtual ~BasicParam() = default;

    // Offers one stored (name, value) pair. Returns NotInGroup when the name
    // is absent, not declared here or already accepted since the last reset;
    // GroupComplete or ValueAccepted when the value was stored (complete once
    // the processed count reaches the number of rows); ValueRejected after
    // the two report lines, leaving the field as the kind's rule says.
    virtual int update(const char* name, const char* value);
    virtual void resetUpdateTracking();
    // Replaces the value of every row's field by the source group's (same
    // group class). Groups with runtime fields that a refresh carries over
    // extend it.
    virtual void copyValuesFrom(const BasicParam& source);

    // Reports every row that received no value since the last reset and
    // inserts it into `param` with the field's current value.
    void reportMissing() const;

    const std::vector<ParamTuple>& getRows() const { return rows; }
    RowStatus getRowStatus(std::size_t index) const { return rowStatus.at(index); }
    int getProcessedCount() const { return processedCount; }
    const ParamTuple* findTuple(const std::string& name) const;
    const ParamTuple* findTupleByMember(const void* field) const;

    // Writes the field's current value under the name of the row bound to it.
    void set(const bool& field) const;
    void set(const int& field) const;

    // Write-back: stores value under name unless the stored text already
    // equals it, then stamps the LastUpdate row. The name matches itself only
    // (case-insensitively). The in-memory field is the caller's to set.
    template <typename T>
    static void set(const T& value, const std::string& name)
    {
        writeText(formatValue(value), name);
    }

    // INSERT INTO param VALUES (name, value as stored text).
    template <typename T>
    static void insert(const std::string& name, const T& value)
    {
        insertText(name, formatValue(value));
    }

    // Fills getParam with the stored values of that name and returns them.
    static std::vector<std::string> readParam(const std::string& name);
    static int readParamCallback(void* unused, int columns, char** values, char** names);
    // Row callback of the write-back's check query: arg is the call's check value.
    static int updatedCallback(void* arg, int columns, char** values, char** names);

    static std::string trimWhitespace(const std::string& text) { return ParamTableElement::trimWhitespace(text); }
    static std::string trimWhitespace(const char* text) { return ParamTableElement::trimWhitespace(formatValue(text)); }

    // The main database of the registry, read at every statement.
    static std::string database();
    static const std::string table;
    static std::vector<std::string> getParam;

protected:
    // Declares the group's rows, in catalogue order, and gives every field
    // its default. Called once, from the group's constructor body.
    void declare(std::vector<ParamTuple> catalogue);

private:
    static void convert(const ParamTuple& row, const std::string& value);
    static void writeText(const std::string& text, const std::string& name);
    static void insertText(const std::string& name, const std::string& text);

    std::vector<ParamTuple> rows;
    std::vector<RowStatus> rowStatus;
    int processedCount = 0;
};

}
