#pragma once

#include <vector>

#include <opencv2/core.hpp>

// Texture operator of the multi-layer background engine: for every pixel of
// each grey image and every point on a circle around it, one pattern entry
// that is 1 when the pixel is not darker than that neighbour by more than the
// noise offset, else 0. Neighbours outside the image count as 0.
class CLocalBinaryPattern {
public:
    CLocalBinaryPattern() = default;
    virtual ~CLocalBinaryPattern() = default;

    // Sets up the operator for imageCount grey images of one size, with
    // levelCount circles (radius and point count per level).
    void Initialization(const cv::Mat* images, int imageCount, int levelCount, const float* radiuses,
                        const int* neighbourPointNums, float noiseOffset);
    // The images of the next frame (same size and count as at initialisation).
    void SetNewImages(const cv::Mat* images);
    // Fills patterns with patternLength() floats per pixel, row by row.
    void ComputeLBP(std::vector<float>& patterns);

    int patternLength() const { return static_cast<int>(offsets.size()) * imageCount; }
    const std::vector<cv::Point>& neighbourOffsets() const { return offsets; }
    float getNoiseOffset() const { return noiseOffset; }

private:
    std::vector<cv::Mat> images;
    int imageCount = 0;
    int levelCount = 0;
    std::vector<float> radiuses;
    std::vector<int> pointNums;
    std::vector<cv::Point> offsets;
    cv::Point maxOffset;
    cv::Size imageSize;
    float noiseOffset = 3.0f;
};
