/*
 * Estimates the overhead camera's height from a CV_32FC3 point image whose third channel is
 * distance. A first pass over the pixels finds the range of valid distances. A second pass counts
 * them into 0.1 m bins. The histogram is smoothed with a 5-tap Gaussian built by getGauss and
 * applied by convolute1d; peaks are placed where its first difference turns from non-negative to
 * negative. The farthest peak within 7 m is the answer if it lies beyond 2 m.
 */
#include "stereo/CeilingHeightEstimator.h"

#include <cmath>
#include <limits>

namespace {

// Distance that cv::reprojectImageTo3D gives pixels with missing disparity when
// handleMissingValues is set.
constexpr float missingDistance = 10000.0F;
constexpr float binWidth = 0.1F;
constexpr double farthestCeiling = 7.0;
constexpr double lowestCeiling = 2.0;
// A peak counts only if its smoothed bin exceeds this share of the tallest smoothed bin.
constexpr double peakShare = 0.3;

bool validDistance(float z)
{
    return z != missingDistance && std::isfinite(z);
}

// Calls f(z) for the distance of every pixel, row by row.
template <typename F>
void forEachDistance(const cv::Mat& points, F&& f)
{
    for (int r = 0; r < points.rows; ++r) {
        const cv::Vec3f* row = points.ptr<cv::Vec3f>(r);
        for (int c = 0; c < points.cols; ++c)
            f(row[c][2]);
    }
}

}

std::vector<double> getGauss(unsigned int size, double sigma)
{
    std::vector<double> weights(size);
    // Centre index: size 5 gives half 2 and offsets -2..2, while an even size such as 4 gives half
    // 1 and offsets -1..2.
    const int half = (static_cast<int>(size) - 1) / 2;
    for (unsigned int j = 0; j < size; ++j) {
        const double i = static_cast<double>(static_cast<int>(j) - half);
        weights[j] = std::exp(-0.5 * (i / sigma) * (i / sigma)) / (sigma * 2.5066282746310002);
    }
    return weights;
}

void convolute1d(const std::vector<double>& signal, const std::vector<double>& kernel, std::vector<double>& out)
{
    const int n = static_cast<int>(signal.size());
    const int k = static_cast<int>(kernel.size());
    const int h = k / 2;
    out.assign(signal.size(), 0.0);
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = -h; j <= h; ++j) {
            const int at = i + j;
            // The kernel is read reversed, a true convolution, which equals correlation for the
            // symmetric Gaussian. With an odd K every index is in range; with an even K the term
            // at j = h gives -1 and is skipped.
            const int weight = k - 1 - (j + h);
            if (at < 0 || at >= n || weight < 0 || weight >= k)
                continue;
            sum += signal[at] * kernel[weight];
        }
        out[i] = sum;
    }
}

double ceilingHeightEstimator(const cv::Mat& points)
{
    // Any other type has no float distance channel to read.
    if (points.empty() || points.type() != CV_32FC3)
        return -1.0;

    float lowest = std::numeric_limits<float>::max();
    float highest = -std::numeric_limits<float>::max();
    bool foundLowest = false;
    bool foundHighest = false;
    forEachDistance(points, [&](float z) {
        if (!validDistance(z))
            return;
        if (z < lowest) {
            lowest = z;
            foundLowest = true;
        }
        // float min() is the smallest positive value, so only positive distances can set the
        // highest; the lowest may be negative.
        if (z > std::numeric_limits<float>::min() && z > highest) {
            highest = z;
            foundHighest = true;
        }
    });
    if (!foundLowest || !foundHighest)
        return -1.0;

    // lo sits one bin below the nearest distance, so that distance lands in bin 1. Example: lowest
    // 1.0 and highest 3.0 give lo 0.9 and bins = ceil(21 + 1) + 1 = 23; 3.0 falls in bin 21,
    // leaving empty bins on both sides for the smoothing.
    const float lo = lowest - binWidth;
    const int bins = static_cast<int>(std::ceil((highest - lo) / binWidth + 1) + 1);
    std::vector<double> histogram(static_cast<std::size_t>(bins), 0.0);
    forEachDistance(points, [&](float z) {
        if (!validDistance(z))
            return;
        const long bin = std::lround((z - lo) / binWidth);
        if (bin >= 0 && bin < bins)
            histogram[static_cast<std::size_t>(bin)] += 1.0;
    });

    std::vector<double> smoothed;
    convolute1d(histogram, getGauss(5, 1.5), smoothed);
    double largest = 0.0;
    cv::minMaxLoc(smoothed, nullptr, &largest);

    std::vector<double> differences;
    for (std::size_t i = 0; i + 1 < smoothed.size(); ++i)
        differences.push_back(smoothed[i + 1] - smoothed[i]);

    std::vector<double> peaks;
    const double width = static_cast<double>(binWidth);
    for (std::size_t i = 0; i + 1 < differences.size(); ++i) {
        const double d0 = differences[i];
        const double d1 = differences[i + 1];
        // d0 is the slope between bins i and i + 1, centred at i + 0.5, and d1 is the next slope.
        // Where the slope crosses zero, at i + 0.5 + d0 / (d0 - d1), is the peak: d0 = 2 and d1 =
        // -2 put it exactly at bin i + 1, which is lo + (i + 1) * 0.1 metres.
        if (d0 >= 0 && d1 < 0 && smoothed[i + 1] > peakShare * largest)
            peaks.push_back(static_cast<double>(lo) + (static_cast<double>(i) + 0.5 + d0 / (d0 - d1)) * width);
    }

    // Peaks are stored nearest first, so scanning from the back finds the farthest. Peaks beyond 7
    // m are skipped, and the first one within 7 m decides.
    for (auto peak = peaks.rbegin(); peak != peaks.rend(); ++peak) {
        if (*peak > farthestCeiling)
            continue;
        return *peak > lowestCeiling ? *peak : -1.0;
    }
    return -1.0;
}
