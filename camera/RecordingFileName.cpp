/*
 * Keeps recording file names inside their folder in three layers: safePart cleans a text into a
 * name part, isPlainName accepts a whole name only as one path element, and freshFile joins
 * folder, name and extension, steps a numeric suffix past existing files and checks the result
 * with isInside.
 */
#include "camera/RecordingFileName.h"

#include <filesystem>

namespace {

bool isControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

}

std::string RecordingFileName::safePart(const std::string& text)
{
    std::string safe;
    safe.reserve(text.size());
    for (char c : text)
        safe.push_back(c == '/' || c == '\\' || isControl(c) ? '_' : c);
    // Runs after the separators are gone and resumes at the replaced spot, so "..." becomes "__."
    // and "a/../b" becomes "a____b".
    for (std::size_t at = safe.find(".."); at != std::string::npos; at = safe.find("..", at))
        safe.replace(at, 2, "__");
    return safe.empty() ? "NA" : safe;
}

bool RecordingFileName::isPlainName(const std::string& name)
{
    if (name.empty() || name.size() > maxNameLength || name == "." || name.find("..") != std::string::npos)
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || isControl(c))
            return false;
    return true;
}

bool RecordingFileName::isInside(const std::string& folder, const std::string& path)
{
    const std::filesystem::path base = std::filesystem::path(folder).lexically_normal();
    const std::filesystem::path file = std::filesystem::path(path).lexically_normal();
    const std::filesystem::path relative = file.lexically_relative(base);
    // Empty when the two paths cannot be related, for example one absolute and one relative; "."
    // when the path is the folder itself.
    if (relative.empty() || relative == ".")
        return false;
    for (const auto& element : relative)
        if (element == "..")
            return false;
    return true;
}

std::string RecordingFileName::freshFile(const std::string& folder, const std::string& name,
                                         const std::string& extension)
{
    if (!isPlainName(name))
        return "";
    std::string candidate = folder + name + extension;
    std::error_code ignored;
    // A failing existence check counts as absent, so that candidate is taken; with "a.mp4" and
    // "a_1.mp4" present the result is "a_2.mp4".
    for (int suffix = 1; std::filesystem::exists(candidate, ignored); ++suffix)
        candidate = folder + name + "_" + std::to_string(suffix) + extension;
    return isInside(folder, candidate) ? candidate : "";
}
