#pragma once

#include <functional>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace testsupport {

// The picture of test frame `index`: blue = index (mod 256), green = x (mod 256),
// red = y (mod 256), so a delivered pixel tells its frame, column, row and
// channel order.
cv::Mat indexedFrame(int index, cv::Size size);
// The frame index a picture of indexedFrame carries, read from its pixel (x, y).
int frameIndexOf(const cv::Vec3b& bgr);

// Writes `count` PNG frames ("frame-00000.png", ...) into `folder` (created when
// missing) and returns the folder. `make` draws frame i (default: indexedFrame).
std::string writePngFrames(const std::string& folder, int count, cv::Size size,
    const std::function<cv::Mat(int)>& make = {});

// Sets the camera stand-in's source environment (KESTRINE_CAMERA_SOURCE,
// KESTRINE_CAMERA_PACING, KESTRINE_CAMERA_LOOP) for its lifetime, and starts the
// process's playback afresh on creation and on destruction.
class CameraSourceEnvironment {
public:
    CameraSourceEnvironment(const std::string& source, const std::string& pacing = "fast", bool loop = false);
    ~CameraSourceEnvironment();
    CameraSourceEnvironment(const CameraSourceEnvironment&) = delete;
    CameraSourceEnvironment& operator=(const CameraSourceEnvironment&) = delete;

private:
    std::optional<std::string> previous[3];
};

}
