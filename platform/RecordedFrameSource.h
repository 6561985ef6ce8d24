#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "platform/FrameSource.h"

namespace mmalStandIn {

// The frames of a file: a video file that OpenCV reads, or a folder of PNG frames
// taken in file-name order.
class RecordedFrameSource : public FrameSource {
public:
    // Opens the source and reads its first frame to prove it readable; null, with
    // the reason in `error`, when it is missing, empty or unreadable.
    static std::unique_ptr<RecordedFrameSource> open(const std::string& path, std::string& error);

    bool read(cv::Mat& frame) override;
    bool skip() override;
    bool rewind() override;

    double frameRate() const override { return rate; }
    const std::string& path() const override { return sourcePath; }
    uint64_t position() const override { return taken; }

private:
    explicit RecordedFrameSource(std::string path) : sourcePath(std::move(path)) {}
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
