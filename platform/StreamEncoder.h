#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "platform/Mmal.h"

namespace mmalStandIn {

// Turns pictures into the bytes of an encoded stream: H.264 as a raw elementary
// stream (OpenCV's FFmpeg writer into a temporary ".h264" file whose new bytes
// are collected after every picture), or MJPEG as one JPEG image per picture.
// An H.264 stream holds back a few pictures inside the codec; finish() flushes them.
//
// The temporary file lives in the device folder temporaryFolder, named after
// the process. Once it holds maxFileBytes the writer is closed (its pictures
// flushed) and a new one continues the stream in a fresh file, so the file
// stays bounded; the stream goes on with a new sequence header. The file is
// removed when the stream ends, fails or the encoder goes; files that
// processes no longer running left behind are removed when an encoder first
// opens one (and by removeLeftovers()).
class StreamEncoder {
public:
    static constexpr const char* temporaryFolder = "/tmp/kestrine-encoder/";
    static constexpr std::uint64_t defaultMaxFileBytes = 8U << 20;

    StreamEncoder(MMAL_FOURCC_T encoding, cv::Size pictureSize, double frameRate);
    ~StreamEncoder();
    StreamEncoder(const StreamEncoder&) = delete;
    StreamEncoder& operator=(const StreamEncoder&) = delete;

    // Encodes one 8-bit BGR picture and appends the bytes produced so far to
    // `bytes`; false (with the reason in `error`) when the encoder is unavailable.
    bool encode(const cv::Mat& picture, std::vector<uint8_t>& bytes, std::string& error);
    // Ends the stream and appends its last bytes.
    void finish(std::vector<uint8_t>& bytes);

    // Removes the temporary files of processes that no longer run.
    static void removeLeftovers();
    // The bound of a temporary file for encoders made from now on (tests make it small).
    static void setMaxFileBytes(std::uint64_t value) { nextMaxFileBytes = value; }
    // The temporary file of the stream now (empty when none).
    const std::string& temporaryFile() const { return tempPath; }

private:
    bool openWriter(std::string& error);
    // Closes the writer and takes its last bytes; the file goes.
    void closeWriter(std::vector<uint8_t>& bytes);
    void collect(std::vector<uint8_t>& bytes);
    void removeFile();

    MMAL_FOURCC_T encoding;
    cv::Size size;
    double rate;
    static inline std::atomic<std::uint64_t> nextMaxFileBytes{defaultMaxFileBytes};
    const std::uint64_t maxFileBytes = nextMaxFileBytes.load();
    cv::VideoWriter writer;
    std::string tempPath;
    int readFd = -1;
    uint64_t readOffset = 0;
    bool opened = false;
    bool failed = false;
    bool finished = false;
};

}
