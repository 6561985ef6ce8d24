#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

namespace mmalStandIn {

// A recorded side-by-side stereo sequence read frame by frame. Frames come out as
// 8-bit, 3-channel BGR pictures of the recording's own size.
class FrameSource {
public:
    virtual ~FrameSource() = default;

    // The next frame; false at the end of the source.
    virtual bool read(cv::Mat& frame) = 0;
    // Passes over the next frame, without decoding it where the source allows.
    virtual bool skip() = 0;
    // Goes back to the first frame; false when that is no longer possible.
    virtual bool rewind() = 0;

    // The recording's own frame rate; 0 when it has none (a folder of frames).
    virtual double frameRate() const = 0;
    virtual const std::string& path() const = 0;
    // Frames read or passed over since the first frame.
    virtual uint64_t position() const = 0;
};

}
