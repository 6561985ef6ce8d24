#include "tests/support/CameraSource.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "platform/MmalStandIn.h"

namespace testsupport {

namespace {

// Positions in this array line up with CameraSourceEnvironment::previous.
const char* const variables[3] = {"KESTRINE_CAMERA_SOURCE", "KESTRINE_CAMERA_PACING", "KESTRINE_CAMERA_LOOP"};

// An empty optional unsets the variable instead of setting it to an empty string.
void setVariable(const char* name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

}

cv::Mat indexedFrame(int index, cv::Size size)
{
    // Example: index 300 at x = 5, y = 2 gives blue 44, green 5, red 2.
    cv::Mat frame(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(index % 256), static_cast<uchar>(x % 256),
                static_cast<uchar>(y % 256));
    return frame;
}

int frameIndexOf(const cv::Vec3b& bgr)
{
    // Only the blue channel is read, so the index returns modulo 256: frame 300 reads as 44.
    return bgr[0];
}

std::string writePngFrames(const std::string& folder, int count, cv::Size size, const std::function<cv::Mat(int)>& make)
{
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char name[32];
        // Five-digit zero padding keeps name order equal to frame order.
        std::snprintf(name, sizeof(name), "frame-%05d.png", i);
        const cv::Mat frame = make ? make(i) : indexedFrame(i, size);
        if (!cv::imwrite((std::filesystem::path(folder) / name).string(), frame))
            throw std::runtime_error("cannot write test frame " + std::string(name));
    }
    return folder;
}

CameraSourceEnvironment::CameraSourceEnvironment(const std::string& source, const std::string& pacing, bool loop)
{
    for (int i = 0; i < 3; ++i) {
        const char* value = std::getenv(variables[i]);
        if (value)
            previous[i] = value;
    }
    // An empty source unsets the variable; pacing is always set, and loop is written as "1" or
    // "0".
    setVariable(variables[0], source.empty() ? std::nullopt : std::optional<std::string>(source));
    setVariable(variables[1], pacing);
    setVariable(variables[2], std::string(loop ? "1" : "0"));
    mmalStandIn::resetFramePlayback();
}

CameraSourceEnvironment::~CameraSourceEnvironment()
{
    for (int i = 0; i < 3; ++i)
        setVariable(variables[i], previous[i]);
    mmalStandIn::resetFramePlayback();
}

}
