#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A temporary folder that stands in for the device's file system: while the
// object lives, KESTRINE_ROOT points at it, so every device path resolves
// inside it. The folder and everything in it are removed on destruction.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return root; }
    // The resolved form of a device path, e.g. file("/home/pi/alert.txt").
    std::string file(const std::string& devicePath) const;
    // Creates the parent folders of a device path and writes the text there.
    void writeFile(const std::string& devicePath, const std::string& text) const;
    std::string readFile(const std::string& devicePath) const;
    bool exists(const std::string& devicePath) const;

private:
    std::string root;
    std::optional<std::string> previousRoot;
};

// Runs one statement on a SQLite file directly (not through the program's own
// access functions) and returns every row's column texts ("NULL" for NULL).
std::vector<std::vector<std::string>> queryRows(const std::string& database, const std::string& sql);
// The single value of a one-row, one-column query, or "" when there is no row.
std::string queryValue(const std::string& database, const std::string& sql);
// A text's bytes as SQLite's hex() shows them, to compare stored texts that
// hold a NUL byte (a row callback sees a text only up to its first NUL).
std::string hexText(const std::string& text);
// Runs statements directly; throws std::runtime_error on failure.
void execSql(const std::string& database, const std::string& sql);

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

}
