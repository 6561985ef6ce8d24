/*
 * Finds regional maxima in two passes over a shared marker image. The first pass marks every pixel
 * that no neighbour within radius exceeds. The second pass uses clearGroup's flood fill to drop
 * each group of marks that touches an unmarked pixel of equal or higher value. The surviving
 * groups are labelled and reduced to their centroids. The working images live in per-thread
 * scratch buffers.
 */
#include "detection/RegionMaximum.h"

#include <opencv2/imgproc.hpp>

#include "detection/ScratchImage.h"

namespace {

// Clears the plateau of marked pixels connected to start (neighbourhood of
// the given radius).
void clearGroup(cv::Mat& marker, cv::Point start, int radius)
{
    // Connectivity here is the whole (2r + 1) square, the same window the candidate test uses;
    // with radius 0 only start itself is cleared.
    std::vector<cv::Point> stack{start};
    marker.at<uchar>(start) = 0;
    while (!stack.empty()) {
        const cv::Point p = stack.back();
        stack.pop_back();
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx) {
                const cv::Point q(p.x + dx, p.y + dy);
                if (q.x < 0 || q.y < 0 || q.x >= marker.cols || q.y >= marker.rows)
                    continue;
                uchar& m = marker.at<uchar>(q);
                if (m == 1) {
                    m = 0;
                    stack.push_back(q);
                }
            }
    }
}

}

void RegionMaximum(cv::Mat& src, std::vector<cv::Point>& maxima, int radius)
{
    maxima.clear();
    if (src.empty() || src.type() != CV_8UC1 || radius < 0)
        return;
    // The buffers keep whatever the previous call on this thread left, which is why the marker is
    // zeroed before use.
    thread_local cv::Mat markerBuffer, labelBuffer, stats, centroids;
    thread_local std::vector<cv::Point> candidates;
    candidates.clear();
    cv::Mat marker = scratchImage(markerBuffer, src.size(), CV_8UC1);
    marker.setTo(0);
    // Pixels in the border band of width radius never become candidates.
    for (int y = radius; y < src.rows - radius; ++y)
        for (int x = radius; x < src.cols - radius; ++x) {
            const uchar v = src.at<uchar>(y, x);
            if (v == 0)
                continue;
            bool highest = true;
            // Only a strictly greater neighbour disqualifies a pixel, so every pixel of a flat
            // plateau is marked. For example, the row 3 5 5 3 with radius 1 marks both 5s.
            for (int dy = -radius; dy <= radius && highest; ++dy)
                for (int dx = -radius; dx <= radius; ++dx)
                    if ((dx != 0 || dy != 0) && src.at<uchar>(y + dy, x + dx) > v) {
                        highest = false;
                        break;
                    }
            if (highest) {
                candidates.emplace_back(x, y);
                marker.at<uchar>(y, x) = 1;
            }
        }

    for (const cv::Point& c : candidates) {
        // Already cleared as part of an earlier candidate's group.
        if (marker.at<uchar>(c) != 1)
            continue;
        const uchar v = src.at<uchar>(c);
        bool dominated = false;
        for (int dy = -radius; dy <= radius && !dominated; ++dy)
            for (int dx = -radius; dx <= radius; ++dx) {
                const cv::Point q(c.x + dx, c.y + dy);
                if ((dx == 0 && dy == 0) || q.x < 0 || q.y < 0 || q.x >= src.cols || q.y >= src.rows)
                    continue;
                // An unmarked neighbour at the same or a higher value shows the plateau goes on
                // past the marks, for example into the border band, or that it is a shoulder of a
                // higher slope. Either way the whole group is removed.
                if (marker.at<uchar>(q) == 0 && src.at<uchar>(q) >= v) {
                    dominated = true;
                    break;
                }
            }
        if (dominated)
            clearGroup(marker, c, radius);
    }

    cv::Mat labels = scratchImage(labelBuffer, src.size(), CV_16UC1);
    // The int casts truncate each centroid toward zero, so a plateau centred at (4.5, 7.5) reports
    // (4, 7).
    const int count = cv::connectedComponentsWithStats(marker, labels, stats, centroids, 8, CV_16U);
    for (int i = 1; i < count; ++i)
        maxima.emplace_back(static_cast<int>(centroids.at<double>(i, 0)), static_cast<int>(centroids.at<double>(i, 1)));
}
