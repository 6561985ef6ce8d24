/*
 * Builds binary texture patterns from grey images. Initialization turns each level's radius and
 * point count into integer neighbour offsets on a circle and stores the images. SetNewImages swaps
 * in the next frame's images, and ComputeLBP compares every pixel with its neighbour at each
 * offset in every image. Initialization must run first, because SetNewImages reads the imageCount
 * it sets and ComputeLBP reads its offsets and image size.
 */
#include "detection/background/CLocalBinaryPattern.h"

#include <cmath>
#include <cstdlib>

void CLocalBinaryPattern::Initialization(const cv::Mat* newImages, int count, int levels,
                                         const float* levelRadiuses, const int* neighbourPointNums,
                                         float offset)
{
    imageCount = count;
    levelCount = levels;
    radiuses.assign(levelRadiuses, levelRadiuses + levels);
    pointNums.assign(neighbourPointNums, neighbourPointNums + levels);
    noiseOffset = offset;

    offsets.clear();
    maxOffset = cv::Point(0, 0);
    for (int level = 0; level < levelCount; ++level) {
        const double radius = radiuses[static_cast<std::size_t>(level)];
        const int points = pointNums[static_cast<std::size_t>(level)];
        for (int k = 0; k < points; ++k) {
            // Points start at angle 0, to the right. The sine is negated so that, with image rows
            // growing downwards, the angle turns upward first. For radius 2 and 6 points the
            // rounded offsets are (2,0), (1,-2), (-1,-2), (-2,0), (-1,2) and (1,2).
            const double angle = 2.0 * CV_PI * k / points;
            const cv::Point offsetPoint(static_cast<int>(std::lround(radius * std::cos(angle))),
                                        static_cast<int>(std::lround(-radius * std::sin(angle))));
            offsets.push_back(offsetPoint);
            maxOffset.x = std::max(maxOffset.x, std::abs(offsetPoint.x));
            maxOffset.y = std::max(maxOffset.y, std::abs(offsetPoint.y));
        }
    }
    SetNewImages(newImages);
}

void CLocalBinaryPattern::SetNewImages(const cv::Mat* newImages)
{
    images.assign(newImages, newImages + imageCount);
    imageSize = images.empty() ? cv::Size() : images.front().size();
}

void CLocalBinaryPattern::ComputeLBP(std::vector<float>& patterns)
{
    const int length = patternLength();
    const int width = imageSize.width;
    const int height = imageSize.height;
    // The layout is pixel-major: each pixel gets length consecutive floats, and entry = image ×
    // offset count + offset index. That is why out advances by length for each x.
    patterns.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(length),
                    0.0f);
    int entry = 0;
    for (int image = 0; image < imageCount; ++image) {
        const cv::Mat& grey = images[static_cast<std::size_t>(image)];
        for (const cv::Point& offset : offsets) {
            for (int y = 0; y < height; ++y) {
                const unsigned char* row = grey.ptr<unsigned char>(y);
                const int sy = y + offset.y;
                const unsigned char* shiftedRow = (sy >= 0 && sy < height) ? grey.ptr<unsigned char>(sy) : nullptr;
                float* out = patterns.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width)) *
                                                   static_cast<std::size_t>(length) + static_cast<std::size_t>(entry);
                for (int x = 0; x < width; ++x, out += length) {
                    const int sx = x + offset.x;
                    // A neighbour outside the image reads as 0. The bit is 1 when centre −
                    // neighbour + noiseOffset > 0: centre 100, neighbour 105 and offset 6 give 1,
                    // while neighbour 107 gives 0.
                    const float neighbour =
                        (shiftedRow != nullptr && sx >= 0 && sx < width) ? static_cast<float>(shiftedRow[sx]) : 0.0f;
                    *out = (static_cast<float>(row[x]) - neighbour + noiseOffset > 0.0f) ? 1.0f : 0.0f;
                }
            }
            ++entry;
        }
    }
}
