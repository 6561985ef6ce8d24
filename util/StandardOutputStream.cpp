/*
 * Keeps the reserved stream in an atomic pointer, set once under a mutex. Readers use the pointer
 * without the lock and fall back to stdout while it is null.
 */
#include "util/StandardOutputStream.h"

#include <atomic>
#include <iostream>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::mutex reserveLock;
std::atomic<std::FILE*> reserved{nullptr};

}

bool StandardOutputStream::reserveForStream()
{
    std::lock_guard<std::mutex> guard(reserveLock);
    if (reserved.load())
        return true;
    std::cout.flush();
    std::fflush(stdout);
    // The copy takes the lowest free descriptor from 3 up, so it never lands on 0 to 2. It is
    // close-on-exec, so started programs do not inherit the stream.
    const int kept = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (kept < 0)
        return false;
    std::FILE* stream = ::fdopen(kept, "wb");
    if (!stream) {
        ::close(kept);
        return false;
    }
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fclose(stream);
        return false;
    }
    reserved = stream;
    return true;
}

bool StandardOutputStream::isReserved()
{
    return reserved.load() != nullptr;
}

std::FILE* StandardOutputStream::handle()
{
    std::FILE* stream = reserved.load();
    return stream ? stream : stdout;
}

bool StandardOutputStream::isStandardOutput(const std::FILE* file)
{
    return file && (file == stdout || file == reserved.load());
}
