#pragma once

#include <algorithm>
#include <cstddef>

#include <opencv2/core.hpp>

// A continuous image of the given size and type on the bytes of buffer,
// which grows (contents lost) when it is too small. The image does not own
// its bytes: it is valid until buffer next grows, and its pixels are what
// the last user left there. Searches that run for every blob of every frame
// keep their working images in per-thread buffers this way instead of
// allocating them each time.
inline cv::Mat scratchImage(cv::Mat& buffer, cv::Size size, int type)
{
    const std::size_t bytes = static_cast<std::size_t>(size.area()) * CV_ELEM_SIZE(type);
    if (buffer.empty() || buffer.total() * buffer.elemSize() < bytes)
        buffer.create(1, static_cast<int>(std::max<std::size_t>(bytes, 1)), CV_8UC1);
    return cv::Mat(size, type, buffer.data);
}
