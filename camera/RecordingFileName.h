#pragma once

#include <string>

// Recording file names built from texts the device's pages write (company code,
// camera name) must never leave their recording folder. A part of a name is
// made safe by replacing every path separator, control character and ".." run;
// a whole name is accepted only when it is one plain path element; and the
// final file path is checked, after normalising, to lie inside its folder.
class RecordingFileName {
public:
    // Longest accepted name, in bytes (file systems allow 255 per element).
    static constexpr std::size_t maxNameLength = 200;

    // "/", "\\" and control characters become "_", each ".." becomes "__";
    // an empty result is "NA".
    static std::string safePart(const std::string& text);
    // A non-empty name of at most maxNameLength bytes that is one path element:
    // no separator, no control character, not "." or "..", no "..".
    static bool isPlainName(const std::string& name);
    // Whether `path` lies strictly inside `folder` (both taken lexically).
    static bool isInside(const std::string& folder, const std::string& path);
    // folder + name + extension; when that file exists, folder + name + "_N" +
    // extension with the smallest N >= 1 that does not. "" when the name is
    // not plain or the result would leave the folder. `folder` ends in "/"
    // and is a resolved (device) path.
    static std::string freshFile(const std::string& folder, const std::string& name, const std::string& extension);
};
