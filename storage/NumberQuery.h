#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sqlDatabase {

// One column of a row read by queryNumbers(): NULL, a stored integer
// (exact, in `whole`) or any other value as SQLite reads it as a number.
struct NumberColumn {
    bool null = true;
    bool integer = false;
    std::int64_t whole = 0;
    double value = 0;
};
using NumberRowCallback = std::function<void(const std::vector<NumberColumn>& columns)>;

// Runs one query with the integers bound to its parameters ?1, ?2, ... and
// hands each row's columns to the callback as numbers, without the text
// round trip of a row callback. Runs on the thread's kept connection like
// exec() (also on a development host) and reports failures the same way.
// Returns SQLite's result code (0 success); an exception of the callback
// ends the query and passes on to the caller.
int queryNumbers(const std::string& database, const std::string& sql, const std::vector<std::int64_t>& parameters,
                 const NumberRowCallback& row);

}
