/*
 * Writes a whole file by way of a temporary. Each step runs only while no earlier step has failed,
 * and the first error text is kept. On any failure the temporary is unlinked, so only a successful
 * rename changes the target.
 */
#include "util/DurableFileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/SyncedFileCopy.h"
#include "util/Utils.h"

namespace {

std::string folderOf(const std::string& path)
{
    // E.g. "a/b.txt" gives "a", "/x" gives "/", and a bare name gives ".", so there is always a
    // folder to sync.
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}

std::string replaceFileDurably(const std::string& path, const std::string& text, bool giveToDeviceUser)
{
    std::string temp = path + "-temp-XXXXXX";
    // mkstemp replaces the trailing XXXXXX in place, which is why temp is a mutable copy; the file
    // is created new and opened.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return "cannot create " + temp + ": " + std::strerror(errno);
    std::string error;
    std::size_t written = 0;
    while (error.empty() && written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // A write interrupted by a signal is retried, and a short write continues from where it
        // stopped.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = std::string("write failed: ") + std::strerror(errno);
        else
            written += static_cast<std::size_t>(n);
    }
    if (error.empty() && ::fchmod(fd, 0644) != 0)
        error = std::string("chmod failed: ") + std::strerror(errno);
    if (error.empty() && ::fsync(fd) != 0)
        error = std::string("fsync failed: ") + std::strerror(errno);
    // close runs even after an earlier error, so the descriptor is released on every path; its own
    // error is kept only if none came first.
    if (::close(fd) != 0 && error.empty())
        error = std::string("close failed: ") + std::strerror(errno);
    if (error.empty() && giveToDeviceUser)
        doChown(temp, "pi", "pi");
    if (error.empty() && ::rename(temp.c_str(), path.c_str()) != 0)
        error = std::string("rename failed: ") + std::strerror(errno);
    if (!error.empty()) {
        ::unlink(temp.c_str());
        return error;
    }
    // Flushing the folder makes the rename itself persist across a power cut.
    syncPath(folderOf(path));
    return {};
}
