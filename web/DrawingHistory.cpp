/*
 * Draws a person's trail. getGaussianDerivs builds a Gaussian kernel and its first and second
 * derivatives, which init computes once. getdX convolves one sample of a coordinate sequence,
 * mirroring or wrapping past the ends, and getdXcurve applies it to every sample. In the smooth
 * style drawPersonHistory runs the x and y sequences of the newest path points through it and
 * draws the smoothed curve translucently. In the plain style it instead joins every path point
 * with plain lines.
 */
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "web/Drawing.h"

void Drawing::getGaussianDerivs(double sigma, int M, std::vector<double>& gaussian, std::vector<double>& dg,
                                std::vector<double>& d2g)
{
    // All three outputs get the same length, with a negative M treated as 0; an empty kernel later
    // makes getdX return zeros.
    gaussian.assign(static_cast<std::size_t>(std::max(M, 0)), 0.0);
    dg.assign(gaussian.size(), 0.0);
    d2g.assign(gaussian.size(), 0.0);
    if (M <= 0)
        return;
    const cv::Mat g = cv::getGaussianKernel(M, sigma, CV_64F);
    // Half-width of the kernel: M = 3 gives L = 1, so i runs -1..1 over indices 0..2. An even M
    // would leave the last entry at 0, but init always passes an odd size.
    const int L = (M - 1) / 2;
    const double sigma2 = sigma * sigma;
    for (int i = -L; i <= L; ++i) {
        const std::size_t at = static_cast<std::size_t>(i + L);
        const double value = g.at<double>(static_cast<int>(at));
        gaussian[at] = value;
        // Derivatives of the Gaussian: -i / sigma^2 and (i^2 - sigma^2) / sigma^4 times the kernel
        // value; with sigma 0.2, sigma^2 is 0.04, so at i = 1 the first derivative is -25 times
        // the weight.
        dg[at] = (-i / sigma2) * value;
        d2g[at] = ((i * i - sigma2) / (sigma2 * sigma2)) * value;
    }
}

void Drawing::getdX(const std::vector<double>& x, int n, double sigma, double& gx, double& dgx, double& d2gx,
                    const std::vector<double>& g, const std::vector<double>& dg, const std::vector<double>& d2g,
                    bool isOpen)
{
    // Outputs are zeroed first, so every early return yields zeros.
    gx = dgx = d2gx = 0.0;
    const int N = static_cast<int>(x.size());
    const int L = (static_cast<int>(g.size()) - 1) / 2;
    if (N == 0 || g.empty() || dg.size() != g.size() || d2g.size() != g.size())
        return;
    for (int k = -L; k <= L; ++k) {
        // Convolution index. Past the start, an open curve mirrors (-j) and a closed curve wraps
        // (N + j); e.g. N = 5, n = 0, k = 1 gives j = -1, which wraps to 4 or mirrors to 1.
        int j = n - k;
        if (j < 0)
            j = isOpen ? -j : N + j;
        else if (j >= N)
            j = isOpen ? n + k : j - N;
        // A kernel longer than the curve wraps (or mirrors) more than once;
        // what still falls outside is clamped to the curve's ends.
        if (!isOpen)
            j = ((j % N) + N) % N;
        j = std::clamp(j, 0, N - 1);
        const std::size_t at = static_cast<std::size_t>(k + L);
        const double value = x[static_cast<std::size_t>(j)];
        gx += value * g[at];
        dgx += value * dg[at];
        d2gx += value * d2g[at];
    }
}

void Drawing::getdXcurve(const std::vector<double>& x, double sigma, std::vector<double>& gx, std::vector<double>& dx,
                         std::vector<double>& d2x, const std::vector<double>& g, const std::vector<double>& dg,
                         const std::vector<double>& d2g, bool isOpen)
{
    // Each output gets one value per input sample, all computed with the same kernels.
    gx.assign(x.size(), 0.0);
    dx.assign(x.size(), 0.0);
    d2x.assign(x.size(), 0.0);
    for (std::size_t i = 0; i < x.size(); ++i)
        getdX(x, static_cast<int>(i), sigma, gx[i], dx[i], d2x[i], g, dg, d2g, isOpen);
}

void Drawing::drawPersonHistory(const Path& path, const cv::Scalar& colour, int lastIndex)
{
    // Decided once per call, so every point of one trail uses the same projection.
    const bool toFloor = footPointsDrawn();
    const auto drawnPoint = [&](const tckCmn::humanPoint& point, cv::Point& out) {
        if (!toFloor) {
            out = point.pixel;
            return true;
        }
        // In floor mode a point without a finite height cannot be projected and is skipped.
        if (!std::isfinite(point.height))
            return false;
        out = toFootPoint(point.pixel, point.height);
        return true;
    };
    const cv::Scalar drawnColour = colour;
    if (!smooth) {
        bool havePrevious = false;
        cv::Point previous;
        for (const auto& point : path) {
            cv::Point current;
            if (!drawnPoint(point, current)) {
                // A skipped point breaks the line, so no segment bridges the gap around it.
                havePrevious = false;
                continue;
            }
            if (havePrevious)
                cv::line(canvas, previous, current, drawnColour, 1, cv::LINE_8);
            previous = current;
            havePrevious = true;
        }
        return;
    }
    // Smooth trails need more than five path points and a non-negative last index; an index past
    // the end is clamped to the last point.
    if (path.size() < 6 || lastIndex < 0)
        return;
    const int newest = std::min(lastIndex, static_cast<int>(path.size()) - 1);
    std::vector<cv::Point> points;
    // At most the 20 newest points, newest first; points that cannot be projected are dropped, so
    // fewer may remain.
    for (int i = newest; i >= 0 && i > newest - 20; --i) {
        cv::Point point;
        if (drawnPoint(path[static_cast<std::size_t>(i)], point))
            points.push_back(point);
    }
    if (points.size() < 2)
        return;
    const cv::Rect bounds = cv::boundingRect(points);
    std::vector<double> xs;
    std::vector<double> ys;
    for (const auto& point : points) {
        xs.push_back(point.x);
        ys.push_back(point.y);
    }
    std::vector<double> gx, dx, d2x, gy, dy, d2y;
    // Smoothed as a closed curve, so the samples at both ends are averaged with the other end;
    // with three taps each value is a weighted sum of its two neighbours and itself.
    getdXcurve(xs, sigma, gx, dx, d2x, gaussian, gaussianD1, gaussianD2, false);
    getdXcurve(ys, sigma, gy, dy, d2y, gaussian, gaussianD1, gaussianD2, false);
    std::vector<cv::Point> smoothed;
    for (std::size_t i = 0; i < points.size(); ++i)
        smoothed.emplace_back(static_cast<int>(gx[i]), static_cast<int>(gy[i]));
    // The bounding box of the unsmoothed points is passed as the region together with the smoothed
    // polyline, drawn at half opacity.
    transparentRoi(bounds, drawnColour, 0.5, openPolyline, smoothed);
}
