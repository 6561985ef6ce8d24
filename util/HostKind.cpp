/*
 * Caches behind a mutex whether the host is a development host, reading the issue file on the
 * first query after the cache is empty.
 */
#include "util/HostKind.h"

#include <fstream>
#include <mutex>
#include <string>

#include "util/DevicePath.h"

namespace hostKind {
namespace {

std::mutex cacheLock;
std::optional<bool> cached;

bool readIssueFile()
{
    std::ifstream issue(devicePath("/etc/issue"));
    std::string firstLine;
    // A missing or unreadable file, or an empty first line, counts as not a development host; only
    // the first six characters are compared.
    if (!issue || !std::getline(issue, firstLine) || firstLine.empty())
        return false;
    return firstLine.compare(0, 6, "Ubuntu") == 0;
}

}

bool isDevelopmentHost()
{
    std::lock_guard<std::mutex> guard(cacheLock);
    if (!cached)
        cached = readIssueFile();
    return *cached;
}

void setDevelopmentHost(std::optional<bool> value)
{
    std::lock_guard<std::mutex> guard(cacheLock);
    cached = value;
}

}
