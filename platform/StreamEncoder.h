#pragma once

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
class StreamEncoder {
public:
    StreamEncoder(MMAL_FOURCC_T encoding, cv::Size pictureSize, double frameRate);
    ~StreamEncoder();
    StreamEncoder(const StreamEncoder&) = delete;
    StreamEncoder& operator=(const StreamEncoder&) = delete;

    // Encodes one 8-bit BGR picture and appends the bytes produced so far to
    // `bytes`; false (with the reason in `error`) when the encoder is unavailable.
    bool encode(const cv::Mat& picture, std::vector<uint8_t>& bytes, std::string& error);
    // Ends the stream and appends its last bytes.
    void finish(std::vector<uint8_t>& bytes);

private:
    bool openWriter(std::string& error);
    void collect(std::vector<uint8_t>& bytes);
    void removeFile();

    MMAL_FOURCC_T encoding;
    cv::Size size;
    double rate;
    cv::VideoWriter writer;
    std::string tempPath;
    int readFd = -1;
    uint64_t readOffset = 0;
    bool opened = false;
    bool failed = false;
    bool finished = false;
};

}
