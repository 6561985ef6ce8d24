#pragma once

#include <cstddef>
#include <mutex>
#include <string>

// The named capture files this program wrote into the capture folder
// (HttpHandler2::captureFolder), oldest first, kept in a small list file
// under the device root, listFile, so that the captures of earlier runs stay
// bounded too. Only what the list names is ever removed, and only while the
// file is still the one the program wrote (same modification time, a regular
// file): a file the user put there, under any name, is left alone. Lines that
// are not a valid capture file name with its stamp, and the views' default
// files, are ignored, so a missing or damaged list removes nothing it does not
// rightly name. The list is replaced as a whole, never written in place.
class CaptureFileList {
public:
    // A device path, beside the main database.
    static constexpr const char* listFile = "/home/pi/Kestrine/captureFiles.txt";

    // Notes that the program has just written the capture file `name` (a
    // file name in the capture folder), then removes the oldest noted files
    // beyond `keep`. Any thread; calls are serialised.
    static void noteWritten(const std::string& name, std::size_t keep);

    // Whether a name may be listed: a capture file name that is not one of
    // the views' default files.
    static bool isListable(const std::string& name);

private:
    static std::mutex lock;
};
