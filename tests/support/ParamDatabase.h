#pragma once

#include <optional>
#include <string>
#include <vector>

#include "storage/BasicTable.h"
#include "tests/support/TempRoot.h"

namespace testsupport {

// The main database of a temporary root with an empty `param` table (text
// columns param and value, names not unique), registered as the shared main
// database for the object's lifetime.
class ParamDatabase {
public:
    explicit ParamDatabase(const TempRoot& root);
    ~ParamDatabase();
    ParamDatabase(const ParamDatabase&) = delete;
    ParamDatabase& operator=(const ParamDatabase&) = delete;

    const std::string& path() const { return file; }
    // Adds one row; nullopt stores SQL NULL.
    void put(const std::string& name, const std::optional<std::string>& value) const;
    // The stored values of that exact name, in row order ("NULL" for NULL).
    std::vector<std::string> values(const std::string& name) const;
    // The single stored value of that name, or nullopt when there is no row.
    std::optional<std::string> value(const std::string& name) const;
    std::size_t rowCount() const;

private:
    std::string file;
    sqlDatabase::BasicTable registration;
};

}
