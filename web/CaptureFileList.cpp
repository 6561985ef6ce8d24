#include "web/CaptureFileList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <vector>

#include "counting/StereoImageAnalyzer.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/DurableFileWrite.h"
#include "web/HttpHandler2.h"

std::mutex CaptureFileList::lock;

namespace {

// One listed file: its name in the capture folder and the modification time
// it had when the program wrote it.
struct ListedFile {
    std::string name;
    long long seconds = 0;
    long long nanoseconds = 0;

    bool sameStamp(const ListedFile& other) const
    {
        return seconds == other.seconds && nanoseconds == other.nanoseconds;
    }
};

std::string capturePath(const std::string& name)
{
    return devicePath(std::string(HttpHandler2::captureFolder) + name);
}

// The file's current stamp; false when it is missing or not a regular file
// (a link is never followed).
bool stampNow(ListedFile& file)
{
    struct stat status {};
    if (::lstat(capturePath(file.name).c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    file.seconds = status.st_mtim.tv_sec;
    file.nanoseconds = status.st_mtim.tv_nsec;
    return true;
}

// The valid lines of the list, oldest first; a name listed twice counts as
// its later line.
std::vector<ListedFile> readList()
{
    std::vector<ListedFile> files;
    std::ifstream in(devicePath(CaptureFileList::listFile));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        ListedFile file;
        std::string rest;
        if (!(fields >> file.name >> file.seconds >> file.nanoseconds) || (fields >> rest)
            || !CaptureFileList::isListable(file.name) || file.nanoseconds < 0 || file.nanoseconds >= 1000000000)
            continue;
        std::erase_if(files, [&](const ListedFile& listed) { return listed.name == file.name; });
        files.push_back(file);
    }
    return files;
}

void writeList(const std::vector<ListedFile>& files)
{
    std::string text;
    for (const auto& file : files)
        text += file.name + ' ' + std::to_string(file.seconds) + ' ' + std::to_string(file.nanoseconds) + '\n';
    const std::string error = replaceFileDurably(devicePath(CaptureFileList::listFile), text);
    if (!error.empty())
        cDebug << "Capture file list not written: " << error << std::endl;
}

}

bool CaptureFileList::isListable(const std::string& name)
{
    if (!HttpHandler2::isCaptureFileName(name))
        return false;
    for (const char* defaultFile : {StereoImageAnalyzer::rawImageFile, StereoImageAnalyzer::liveViewImageFile,
             StereoImageAnalyzer::depthViewImageFile})
        if (std::filesystem::path(defaultFile).filename().string() == name)
            return false;
    return true;
}

void CaptureFileList::noteWritten(const std::string& name, std::size_t keep)
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<ListedFile> listed = readList();
    std::erase_if(listed, [&](const ListedFile& file) { return file.name == name; });
    ListedFile written{name};
    if (isListable(name) && stampNow(written))
        listed.push_back(written);

    // A listed file that is gone, or no longer the one the program wrote
    // (the user replaced it), leaves the list and is not touched.
    std::vector<ListedFile> owned;
    for (const auto& file : listed) {
        ListedFile now{file.name};
        if (stampNow(now) && now.sameStamp(file))
            owned.push_back(file);
    }

    const std::size_t excess = owned.size() > keep ? owned.size() - keep : 0;
    std::vector<ListedFile> kept;
    for (std::size_t i = 0; i < owned.size(); ++i) {
        if (i < excess) {
            if (::unlink(capturePath(owned[i].name).c_str()) == 0 || errno == ENOENT)
                continue;
            cDebug << "Capture file not removed: " << owned[i].name << ": " << std::strerror(errno) << std::endl;
        }
        kept.push_back(owned[i]);
    }
    writeList(kept);
}
