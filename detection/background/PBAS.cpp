/*
 * Pixel-based adaptive segmentation. Each pixel keeps up to sampleCountLimit feature samples
 * (per-channel gradient magnitude and intensity), a threshold R, a rate T and a mean minimum
 * distance D. process computes the frame's features and appends them as a sample while the history
 * fills. It marks a pixel background when at least rauteMin samples lie within R, then adapts R, T
 * and D; once the history is full, it randomly replaces the pixel's or a neighbour's samples.
 * Random draws come from tables built by newInitialization, which the count and T-bound setters
 * rerun.
 */
#include "detection/background/PBAS.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include <opencv2/imgproc.hpp>

PBAS::PBAS()
{
    std::cout << "PBAS()" << std::endl;
    newInitialization();
}

PBAS::~PBAS()
{
    std::cout << "~PBAS()" << std::endl;
}

void PBAS::setN(int value)
{
    sampleCountLimit = value;
    // Rebuilds the random tables so that slot draws follow the new count.
    newInitialization();
}

void PBAS::setT_upper(double value)
{
    tUpper = value;
    newInitialization();
}

// Tables hold randomTableSize pre-drawn values: sample slots 0..N-1, offsets -1..1 and update
// draws 0..T_upper-1 after truncation. A count or bound of 0 or less gives 0 for every draw.
void PBAS::newInitialization()
{
    const auto size = static_cast<std::size_t>(randomTableSize);
    tables.sampleIndex.assign(size, 0);
    tables.xOffset.assign(size, 0);
    tables.yOffset.assign(size, 0);
    tables.unusedIndex.assign(size, 0);
    tables.selfUpdate.assign(size, 0);
    tables.neighbourUpdate.assign(size, 0);
    const int upper = static_cast<int>(tUpper);
    for (std::size_t i = 0; i < size; ++i) {
        tables.sampleIndex[i] = static_cast<int>(random.draw(sampleCountLimit));
        tables.xOffset[i] = static_cast<int>(random.draw(3)) - 1;
        tables.yOffset[i] = static_cast<int>(random.draw(3)) - 1;
        tables.unusedIndex[i] = static_cast<int>(random.draw(sampleCountLimit));
        tables.selfUpdate[i] = static_cast<int>(random.draw(upper));
        tables.neighbourUpdate[i] = static_cast<int>(random.draw(upper));
    }
}

void PBAS::calculateFeatures(const cv::Mat& input)
{
    std::vector<cv::Mat> planes;
    if (channels == 3)
        cv::split(input, planes);
    else
        planes.push_back(input);

    // Pixel-major layout with 2*channels floats per pixel, magnitudes first. With 3 channels,
    // pixel i holds the three Sobel magnitudes at 6i..6i+2 and the three intensities at
    // 6i+3..6i+5.
    const std::size_t stride = static_cast<std::size_t>(2 * channels);
    features.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * stride);
    cv::Mat dx;
    cv::Mat dy;
    cv::Mat magnitude;
    cv::Mat angle;
    for (int c = 0; c < channels; ++c) {
        const cv::Mat& plane = planes[static_cast<std::size_t>(c)];
        cv::Sobel(plane, dx, CV_32F, 1, 0, 3, 1, 0);
        cv::Sobel(plane, dy, CV_32F, 0, 1, 3, 1, 0);
        cv::cartToPolar(dx, dy, magnitude, angle, true);
        for (int y = 0; y < height; ++y) {
            const float* magnitudeRow = magnitude.ptr<float>(y);
            const unsigned char* valueRow = plane.ptr<unsigned char>(y);
            float* out = features.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * stride;
            for (int x = 0; x < width; ++x, out += stride) {
                out[c] = magnitudeRow[x];
                out[channels + c] = valueRow[x];
            }
        }
    }
}

void PBAS::init()
{
    // One sample is appended per frame until the limit. The first sample also allocates D at 0, R
    // at rLower and T at tInit.
    if (static_cast<int>(samples.size()) >= sampleCountLimit)
        return;
    if (samples.empty()) {
        meanMinDistance = cv::Mat::zeros(height, width, CV_32FC1);
        thresholdR = cv::Mat(height, width, CV_32FC1, cv::Scalar(rLower));
        rateT = cv::Mat(height, width, CV_32FC1, cv::Scalar(tInit));
    }
    samples.push_back(features);
}

int PBAS::process(const cv::Mat& input, cv::Mat& output)
{
    if (input.rows <= 0 || input.cols <= 0) {
        std::cout << "Error: Occurrence of to small (or empty?) image size in PBAS. STOPPING " << std::endl;
        return 0;
    }
    if (input.depth() != CV_8U || (input.channels() != 1 && input.channels() != 3))
        return 0;
    // Once sampling has begun, frame size and type are fixed; a differing frame returns 0 and
    // leaves output untouched.
    if (!samples.empty() && (input.cols != width || input.rows != height || input.type() != inputType))
        return 0;
    width = input.cols;
    height = input.rows;
    channels = input.channels();
    inputType = input.type();

    calculateFeatures(input);
    init();
    gradientSum = 0.0;
    gradientCount = 0;

    output.create(height, width, CV_8UC1);
    const int sampleCount = static_cast<int>(samples.size());
    const bool growing = sampleCount < sampleCountLimit;
    const std::size_t stride = static_cast<std::size_t>(2 * channels);

    for (int y = 0; y < height; ++y) {
        unsigned char* maskRow = output.ptr<unsigned char>(y);
        float* dRow = meanMinDistance.ptr<float>(y);
        float* rRow = thresholdR.ptr<float>(y);
        float* tRow = rateT.ptr<float>(y);
        for (int x = 0; x < width; ++x) {
            const std::size_t index =
                (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * stride;
            const float* current = features.data() + index;
            // p lies in 3..randomTableSize-5, so p-1 and p+1 are valid table indices too.
            const auto p = static_cast<std::size_t>(3 + random.draw(randomTableSize - 7));

            int matches = 0;
            double minDistance = 1000.0;
            // Comparison stops at rauteMin matches, so minDistance is the least among the matches
            // found so far. Each non-match adds its gradient distance to this frame's mean.
            for (int k = 0; k < sampleCount && matches < rauteMin; ++k) {
                const float* sample = samples[static_cast<std::size_t>(k)].data() + index;
                double gradient = 0.0;
                double value = 0.0;
                if (channels == 3) {
                    for (int c = 0; c < 3; ++c) {
                        const double g = static_cast<double>(current[c]) - sample[c];
                        const double v = static_cast<double>(current[3 + c]) - sample[3 + c];
                        gradient += g * g;
                        value += v * v;
                    }
                    gradient = std::sqrt(gradient);
                    value = std::sqrt(value);
                } else {
                    const double g = static_cast<double>(current[0]) - sample[0];
                    const double v = static_cast<double>(current[1]) - sample[1];
                    gradient = g * g;
                    value = v * v;
                }
                // Example: with meanGradient 20, a gradient distance of 40 adds 2*alpha to the
                // value term.
                const double d = alpha * gradient / meanGradient + beta * value;
                if (d < rRow[x]) {
                    ++matches;
                    minDistance = std::min(minDistance, d);
                } else {
                    gradientSum += gradient;
                    ++gradientCount;
                }
            }

            const bool foreground = matches < rauteMin;
            maskRow[x] = foreground ? 255 : 0;
            double d = dRow[x];
            if (!foreground) {
                // A lower T raises m and so the update chance. With tUpper 200 and T 50, m is 4,
                // and a draw from 0..199 falls below 4 with a chance of 4 in 200.
                const double m = std::ceil(tUpper / tRow[x]);
                // While the history fills, no sample is replaced. D becomes the running mean from
                // three samples on, takes the latest minimum with two, and stays put with one.
                if (growing) {
                    if (sampleCount >= 3)
                        d = (minDistance + (sampleCount - 1) * d) / sampleCount;
                    else if (sampleCount == 2)
                        d = minDistance;
                } else {
                    if (tables.selfUpdate[p] < m) {
                        const int k = tables.sampleIndex[p + 1];
                        if (k >= 0 && k < sampleCount) {
                            std::copy_n(current, stride, samples[static_cast<std::size_t>(k)].data() + index);
                            d = (minDistance + (sampleCountLimit - 1) * d) / sampleCountLimit;
                        }
                    }
                    // The neighbour update writes the neighbour's current features into the
                    // neighbour's own sample slot, with coordinates clamped to the image.
                    if (tables.neighbourUpdate[p] < m) {
                        const int nx = std::clamp(x + tables.xOffset[p], 0, width - 1);
                        const int ny = std::clamp(y + tables.yOffset[p], 0, height - 1);
                        const int k = tables.sampleIndex[p - 1];
                        if (k >= 0 && k < sampleCount) {
                            const std::size_t neighbour = (static_cast<std::size_t>(ny) * static_cast<std::size_t>(width) +
                                                           static_cast<std::size_t>(nx)) * stride;
                            std::copy_n(features.data() + neighbour, stride,
                                        samples[static_cast<std::size_t>(k)].data() + neighbour);
                        }
                    }
                }
                // D is stored only for background pixels; foreground pixels adapt R and T with
                // their old D.
                dRow[x] = static_cast<float>(d);
            }

            double r = rRow[x];
            // Example: with R 20, D 10, rScale 5 and rIncdec 0.05, 20 < 50, so R becomes 21. R
            // never drops below rLower.
            r = (r < d * rScale) ? r * (1.0 + rIncdec) : r * (1.0 - rIncdec);
            rRow[x] = static_cast<float>(std::max(r, rLower));

            const double t = tRow[x];
            const double next = foreground ? t + tDec / (d + 1.0) : t - tInc / (d + 1.0);
            // A step that would reach tLower or tUpper is skipped, leaving T as it was.
            if (next > tLower && next < tUpper)
                tRow[x] = static_cast<float>(next);
        }
    }
    // The +1 keeps the division defined when every comparison matched, and the next frame divides
    // its gradient term by at least 20.
    meanGradient = std::max(gradientSum / static_cast<double>(gradientCount + 1), 20.0);
    return 1;
}
