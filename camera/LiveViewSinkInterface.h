#pragma once

#include <opencv2/core.hpp>

// Where the camera callback hands the analyzer's view images once per frame:
// the live view, the second live view and the depth view. Start-up passes
// the live-view server. Calls come from the camera stack's thread and must
// not block.
class LiveViewSinkInterface {
public:
    virtual ~LiveViewSinkInterface() = default;

    virtual void write_data_live(cv::Mat& image) = 0;
    virtual void write_data_live_right(cv::Mat& image) = 0;
    virtual void write_data(cv::Mat& image) = 0;
};
