/*
 * Copies through descriptors held by FdGuard. The source must be a regular file, and its bytes go
 * to a mkostemp file. That file's mode change, fsync and close must each succeed before the
 * rename, and syncPath then flushes the target's folder. A failure reports the step through fail,
 * and once the temporary exists it is removed.
 */
#include "util/SyncedFileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "util/Debug.h"

namespace {

bool fail(const char* step, const std::string& path)
{
    // errno is saved first because the debug output may change it.
    const int error = errno;
    cDebug << "copyFileSynced: " << step << " " << path << ": " << std::strerror(error) << std::endl;
    return false;
}

// Closes a descriptor when the scope ends unless it was handed over.
class FdGuard {
public:
    explicit FdGuard(int fd) : fd(fd) {}
    ~FdGuard()
    {
        if (fd >= 0)
            close(fd);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd; }
    int release()
    {
        const int held = fd;
        fd = -1;
        return held;
    }

private:
    int fd;
};

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // write may take fewer bytes than asked; the loop continues from where it stopped and
        // retries an interrupted call.
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool copyContent(int from, int to)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(from, buffer, sizeof(buffer));
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!writeAll(to, buffer, static_cast<std::size_t>(n)))
            return false;
    }
}

std::string folderOf(const std::string& path)
{
    const std::string parent = std::filesystem::path(path).parent_path().string();
    // A bare name such as "report.txt" has an empty parent, so "." is flushed instead.
    return parent.empty() ? std::string(".") : parent;
}

}

bool syncPath(const std::string& path)
{
    FdGuard fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail("open", path);
    if (fsync(fd.get()) != 0)
        return fail("fsync", path);
    return true;
}

bool copyFileSynced(const std::string& source, const std::string& target)
{
    FdGuard in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return fail("open", source);
    struct stat info{};
    if (fstat(in.get(), &info) != 0)
        return fail("stat", source);
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return fail("not a regular file:", source);
    }

    // mkostemp replaces the six X's in place with a unique suffix, which is why the string's own
    // buffer is passed.
    std::string temporary = target + "-temp-XXXXXX";
    FdGuard out(mkostemp(temporary.data(), O_CLOEXEC));
    if (out.get() < 0)
        return fail("create", temporary);

    auto abandon = [&](const char* step, const std::string& path) {
        fail(step, path);
        // The descriptor is released before closing so the guard does not close it a second time.
        close(out.release());
        unlink(temporary.c_str());
        return false;
    };
    if (!copyContent(in.get(), out.get()))
        return abandon("copy to", temporary);
    // 07777 keeps the permission, set-id and sticky bits and drops the file type bits.
    if (fchmod(out.get(), info.st_mode & 07777) != 0)
        return abandon("chmod", temporary);
    if (fsync(out.get()) != 0)
        return abandon("fsync", temporary);
    // close can report a delayed write error, so its result is checked too.
    if (close(out.release()) != 0) {
        fail("close", temporary);
        unlink(temporary.c_str());
        return false;
    }
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        fail("rename to", target);
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself is durable only once the folder is flushed.
    return syncPath(folderOf(target));
}
