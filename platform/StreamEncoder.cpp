#include "platform/StreamEncoder.h"

#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace mmalStandIn {

StreamEncoder::StreamEncoder(MMAL_FOURCC_T streamEncoding, cv::Size pictureSize, double frameRate)
    : encoding(streamEncoding),
      // The H.264 codec takes even picture sizes only; odd ones get one repeated edge line.
      size(pictureSize.width + pictureSize.width % 2, pictureSize.height + pictureSize.height % 2),
      rate(frameRate > 0.0 ? frameRate : 30.0)
{
}

StreamEncoder::~StreamEncoder()
{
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
    std::error_code code;
    std::string pattern = (std::filesystem::temp_directory_path(code) / "kestrine-encoder-XXXXXX.h264").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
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
    if (!opened) {
        if (!openWriter(error)) {
            failed = true;
            return false;
        }
        opened = true;
    }
    writer.write(sized);
    collect(bytes);
    return true;
}

void StreamEncoder::finish(std::vector<uint8_t>& bytes)
{
    if (finished)
        return;
    finished = true;
    if (!opened)
        return;
    writer.release();
    collect(bytes);
    removeFile();
}

}
