#include "platform/StreamEncoder.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "util/DevicePath.h"

namespace mmalStandIn {

namespace {

const std::string filePrefix = "kestrine-encoder-";

// The process a temporary file belongs to ("kestrine-encoder-<pid>-XXXXXX.h264"); 0 when not one.
pid_t ownerOf(const std::string& name)
{
    // The name must start with the prefix, end in ".h264" and be at least five characters longer
    // than the prefix; anything else gives 0.
    if (name.rfind(filePrefix, 0) != 0 || name.size() < filePrefix.size() + 5
        || name.compare(name.size() - 5, 5, ".h264") != 0)
        return 0;
    const std::string rest = name.substr(filePrefix.size());
    const auto dash = rest.find('-');
    // The process number must be one to nine digits before the first dash after the prefix; e.g.
    // "1234-ab12cd.h264" after the prefix gives 1234, and a dash right after the prefix gives 0.
    if (dash == 0 || dash == std::string::npos || dash > 9)
        return 0;
    pid_t pid = 0;
    for (std::size_t i = 0; i < dash; ++i) {
        if (rest[i] < '0' || rest[i] > '9')
            return 0;
        pid = pid * 10 + (rest[i] - '0');
    }
    return pid;
}

}

// Sizes are rounded up to even numbers, e.g. 641 x 481 becomes 642 x 482; a frame rate of zero or
// below becomes 30.
StreamEncoder::StreamEncoder(MMAL_FOURCC_T streamEncoding, cv::Size pictureSize, double frameRate)
    : encoding(streamEncoding),
      // The H.264 codec takes even picture sizes only; odd ones get one repeated edge line.
      size(pictureSize.width + pictureSize.width % 2, pictureSize.height + pictureSize.height % 2),
      rate(frameRate > 0.0 ? frameRate : 30.0)
{
}

void StreamEncoder::removeLeftovers()
{
    std::error_code error;
    // An error reading the folder ends the scan quietly, so a missing folder removes nothing.
    for (std::filesystem::directory_iterator entry(devicePath(temporaryFolder), error), end; !error && entry != end;
         entry.increment(error)) {
        const pid_t owner = ownerOf(entry->path().filename().string());
        // A file is removed only when kill with signal 0 fails with ESRCH, meaning no such
        // process. Any other result, such as EPERM for a process that exists, keeps the file, as
        // do this process's own files and names that ownerOf rejects.
        if (owner <= 0 || owner == ::getpid() || !(::kill(owner, 0) != 0 && errno == ESRCH))
            continue;
        std::error_code ignored;
        std::filesystem::remove(entry->path(), ignored);
    }
}

StreamEncoder::~StreamEncoder()
{
    // The writer is released first so it has closed the file before the file is deleted; bytes it
    // flushes at that point are not collected.
    writer.release();
    removeFile();
}

void StreamEncoder::removeFile()
{
    if (readFd >= 0) {
        ::close(readFd);
        readFd = -1;
    }
    if (!tempPath.empty()) {
        std::error_code ignored;
        std::filesystem::remove(tempPath, ignored);
        tempPath.clear();
    }
}

bool StreamEncoder::openWriter(std::string& error)
{
    static std::once_flag leftoversRemoved;
    // call_once runs the leftover scan once per process, even when several encoders open at the
    // same time.
    std::call_once(leftoversRemoved, removeLeftovers);
    const std::string folder = devicePath(temporaryFolder);
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    std::string pattern = folder + filePrefix + std::to_string(::getpid()) + "-XXXXXX.h264";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemps replaces the six Xs to create a unique new file and keeps the last 5 characters,
    // ".h264", as the suffix. Its descriptor is closed because the writer opens the file by path.
    const int fd = ::mkstemps(name.data(), 5);
    if (fd < 0) {
        error = "no temporary file for the H.264 stream";
        return false;
    }
    ::close(fd);
    tempPath = name.data();
    if (!writer.open(tempPath, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('H', '2', '6', '4'), rate, size, true)) {
        error = "OpenCV's FFmpeg writer cannot encode H.264 here";
        removeFile();
        return false;
    }
    // A separate read-only descriptor reads back what the writer has written without disturbing
    // the writer.
    readFd = ::open(tempPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (readFd < 0) {
        error = "the H.264 stream cannot be read back";
        writer.release();
        removeFile();
        return false;
    }
    return true;
}

void StreamEncoder::collect(std::vector<uint8_t>& bytes)
{
    if (readFd < 0)
        return;
    uint8_t chunk[65536];
    for (;;) {
        // pread at readOffset uses no shared file position; the loop stops at end of file or on an
        // error, and the next call resumes from readOffset.
        const ssize_t got = ::pread(readFd, chunk, sizeof(chunk), static_cast<off_t>(readOffset));
        if (got <= 0)
            return;
        bytes.insert(bytes.end(), chunk, chunk + got);
        readOffset += static_cast<uint64_t>(got);
    }
}

bool StreamEncoder::encode(const cv::Mat& picture, std::vector<uint8_t>& bytes, std::string& error)
{
    if (failed || finished) {
        error = failed ? "encoder unavailable" : "stream already ended";
        return false;
    }
    cv::Mat sized = picture;
    // copyMakeBorder repeats the right column and bottom row to reach the even size; a picture
    // already at that size is used without a copy.
    if (picture.size() != size)
        cv::copyMakeBorder(picture, sized, 0, size.height - picture.rows, 0, size.width - picture.cols,
            cv::BORDER_REPLICATE);
    if (encoding == MMAL_ENCODING_MJPEG) {
        std::vector<uint8_t> jpeg;
        if (!cv::imencode(".jpg", sized, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90})) {
            error = "JPEG encoding failed";
            return false;
        }
        bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
        return true;
    }
    // The H.264 writer opens lazily, on the first picture. A failure to open marks the encoder
    // failed for good, and later calls report "encoder unavailable".
    if (!opened) {
        if (!openWriter(error)) {
            failed = true;
            return false;
        }
        opened = true;
    }
    writer.write(sized);
    collect(bytes);
    // With the default 8 MiB bound, once 8388608 bytes have been read back, the file is closed and
    // its last bytes are appended. readOffset restarts at 0 because the next file starts empty.
    if (readOffset >= maxFileBytes) {
        closeWriter(bytes);
        readOffset = 0;
        if (!openWriter(error)) {
            failed = true;
            return false;
        }
    }
    return true;
}

void StreamEncoder::closeWriter(std::vector<uint8_t>& bytes)
{
    writer.release();
    collect(bytes);
    removeFile();
}

void StreamEncoder::finish(std::vector<uint8_t>& bytes)
{
    if (finished)
        return;
    finished = true;
    // Finishing MJPEG, or H.264 before any picture, only marks the stream ended, and encode then
    // refuses further pictures.
    if (!opened)
        return;
    closeWriter(bytes);
}

}
