#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace mmalStandIn {

// A recorded side-by-side stereo sequence read frame by frame: a video file that
// OpenCV reads, or a folder of PNG frames taken in file-name order. Frames come
// out as 8-bit, 3-channel BGR pictures of the recording's own size.
class FrameSource {
public:
    // Opens the source and reads its first frame to prove it readable; null, with
    // the reason in `error`, when it is missing, empty or unreadable.
    static std::unique_ptr<FrameSource> open(const std::string& path, std::string& error);

    // The next frame; false at the end of the source.
    bool read(cv::Mat& frame);
    // Passes over the next frame, without decoding it where the source allows.
    bool skip();
    // Goes back to the first frame; false when that is no longer possible.
    bool rewind();

    // The recording's own frame rate; 0 when it has none (a folder of frames).
    double frameRate() const { return rate; }
    const std::string& path() const { return sourcePath; }
    // Frames read or passed over since the first frame.
    uint64_t position() const { return taken; }

private:
    explicit FrameSource(std::string path) : sourcePath(std::move(path)) {}
    bool openVideo(std::string& error);

    std::string sourcePath;
    bool folder = false;
    std::vector<std::string> files;
    size_t nextFile = 0;
    cv::VideoCapture video;
    cv::Mat firstFrame; // read when the video was opened, handed out by the first read
    double rate = 0.0;
    uint64_t taken = 0;
};

}
