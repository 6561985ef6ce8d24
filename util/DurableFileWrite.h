#pragma once

#include <string>

#include <opencv2/core.hpp>

// Replaces a file as a whole: the text goes to a temporary file beside the
// target ("<target>-temp-XXXXXX"), which is flushed to the storage, made
// readable (0644) and renamed over the target; then the folder entry is
// flushed. A reader (or a power cut) sees the old or the complete new file,
// never a partial one. Returns "" on success, else the reason; the target is
// then unchanged and no temporary is left behind. With `giveToDeviceUser`
// the new file belongs to the device user before it takes the target's place.
std::string replaceFileDurably(const std::string& path, const std::string& text, bool giveToDeviceUser = false);

// The same for an OpenCV file-storage document: `write` fills the storage
// (opened for writing to memory in the format of the path's extension),
// then the document replaces the file durably.
template <typename Write>
std::string writeFileStorageDurably(const std::string& path, Write&& write)
{
    std::string text;
    try {
        const auto dot = path.find_last_of('.');
        const std::string extension = dot == std::string::npos ? std::string(".xml") : path.substr(dot);
        cv::FileStorage storage(extension, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
        write(storage);
        text = storage.releaseAndGetString();
    } catch (const cv::Exception& error) {
        return error.what();
    }
    return replaceFileDurably(path, text);
}
