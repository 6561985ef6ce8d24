#pragma once

#include <string>

#include <nlohmann/json.hpp>

// The JSON logs of the hourly floor and object analyses: an array with one
// object per completed run, oldest first, pretty-printed with 4 spaces and
// keys in lexicographic order. The file is replaced as a whole (temporary
// file and rename), so a cut-off write never leaves half a log.
class AnalysisRunLog {
public:
    // The log at path: an empty array when the file is missing. A file that
    // does not parse, or is not an array, is reported through `problem` and
    // read as an empty array: the next write replaces it.
    static nlohmann::json read(const std::string& path, std::string& problem);
    // "" on success, else the reason (the file is then unchanged).
    static std::string write(const std::string& path, const nlohmann::json& log);
    // Removes entries from the front until `keep` remain, when more than
    // `above` are held; true when something was removed.
    static bool trim(nlohmann::json& log, std::size_t above, std::size_t keep);
};
