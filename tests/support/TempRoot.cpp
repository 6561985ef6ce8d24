/*
 * Test helpers for the device's file system, its SQLite files and local sockets. TempRoot makes a
 * private temporary folder, points KESTRINE_ROOT at it for its lifetime, and maps device paths
 * into it by prefixing the folder. Its destructor removes the folder and puts the variable back as
 * it was. The free functions open a SQLite file per call, run SQL through sqlite3_exec and close
 * it again, throwing std::runtime_error on failure.
 */
#include "tests/support/TempRoot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/DevicePath.h"

namespace testsupport {

TempRoot::TempRoot()
{
    // The earlier value is kept so the destructor can restore it instead of leaving this temporary
    // one set.
    if (const char* old = std::getenv("KESTRINE_ROOT"))
        previousRoot = old;
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrine-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place inside the string's buffer, so pattern then
    // holds the created folder's name.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root = pattern;
    setenv("KESTRINE_ROOT", root.c_str(), 1);
}

TempRoot::~TempRoot()
{
    std::error_code ignored;
    // The error_code form keeps a failing removal from throwing out of the destructor.
    std::filesystem::remove_all(root, ignored);
    if (previousRoot)
        setenv("KESTRINE_ROOT", previousRoot->c_str(), 1);
    else
        unsetenv("KESTRINE_ROOT");
}

std::string TempRoot::file(const std::string& path) const
{
    // Plain concatenation: a device path must begin with '/' to land inside the folder, e.g.
    // "/home/pi/alert.txt" becomes the folder followed by that path.
    return root + path;
}

void TempRoot::writeFile(const std::string& path, const std::string& text) const
{
    const std::filesystem::path target = file(path);
    std::filesystem::create_directories(target.parent_path());
    // Binary mode writes the text byte for byte, without newline translation.
    std::ofstream out(target, std::ios::binary);
    out << text;
}

std::string TempRoot::readFile(const std::string& path) const
{
    std::ifstream in(file(path), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool TempRoot::exists(const std::string& path) const
{
    return std::filesystem::exists(file(path));
}

std::vector<std::vector<std::string>> queryRows(const std::string& database, const std::string& sql)
{
    sqlite3* db = nullptr;
    // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed before throwing.
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + database);
    }
    // Waits up to five seconds on a file the program under test has locked, instead of failing at
    // once with a busy error.
    sqlite3_busy_timeout(db, 5000);
    std::vector<std::vector<std::string>> rows;
    char* error = nullptr;
    auto callback = [](void* arg, int n, char** values, char**) -> int {
        auto* out = static_cast<std::vector<std::vector<std::string>>*>(arg);
        std::vector<std::string> row;
        for (int i = 0; i < n; ++i)
            row.emplace_back(values[i] ? values[i] : "NULL");
        out->push_back(std::move(row));
        return 0;
    };
    const int rc = sqlite3_exec(db, sql.c_str(), callback, &rows, &error);
    // The message is copied before it is freed and the connection closed, and the throw comes only
    // after both.
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error("query failed: " + message + " in " + sql);
    return rows;
}

std::string queryValue(const std::string& database, const std::string& sql)
{
    const auto rows = queryRows(database, sql);
    if (rows.empty() || rows.front().empty())
        return {};
    return rows.front().front();
}

std::string hexText(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        // High nibble first, in uppercase: "A" becomes "41", and a NUL byte becomes "00".
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

void execSql(const std::string& database, const std::string& sql)
{
    sqlite3* db = nullptr;
    // The file is created if missing, and sqlite3_exec runs every statement in the text in turn.
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + database);
    }
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error("statement failed: " + message + " in " + sql);
}

int freeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose an unused port, which getsockname reads back; the socket is
    // closed before returning, so another process could take the port in between.
    address.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

}
