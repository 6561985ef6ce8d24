/*
 * Places absolute device paths under an optional root folder, read from the environment on each
 * call.
 */
#include "util/DevicePath.h"

#include <cstdlib>

std::string deviceRoot()
{
    const char* root = std::getenv("KESTRINE_ROOT");
    if (root == nullptr)
        return {};
    std::string value(root);
    // E.g. "/tmp/dev//" becomes "/tmp/dev"; a lone "/" is kept.
    while (value.size() > 1 && value.back() == '/')
        value.pop_back();
    return value;
}

std::string devicePath(const std::string& absolutePath)
{
    if (absolutePath.empty() || absolutePath.front() != '/')
        return absolutePath;
    const std::string root = deviceRoot();
    if (root.empty())
        return absolutePath;
    // Already resolved once: do not nest the root twice.
    if (absolutePath.compare(0, root.size(), root) == 0
        && (absolutePath.size() == root.size() || absolutePath[root.size()] == '/'))
        return absolutePath;
    // E.g. root "/tmp/dev" turns "/etc/issue" into "/tmp/dev/etc/issue"; "/tmp/devx/a" also gets
    // the root, because the character after the matching prefix is not a slash.
    return root + absolutePath;
}
