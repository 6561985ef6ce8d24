/*
 * Judges a track-zone proposal given in working-image pixels. evaluateTrackZone marks in floorMask
 * the in-zone pixels whose height is finite and below 0.5, turns them into floor positions from
 * the X and Y planes, and counts those positions by distance class ahead of the in line and the
 * out line. From these it derives the three verdicts written to the XML file. generatefloorMask
 * must run before createTwoDimensionPoint, which reads floorMask, and the piece count reuses the
 * same mask; each call overwrites result, pieceCount, floorMask and floorPoints.
 */
#include "detection/TrackZoneEvaluation.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include <opencv2/imgproc.hpp>

#include "util/Debug.h"
#include "util/DurableFileWrite.h"

namespace {

constexpr float classLimits[3] = {0.5F, 1.0F, 1.5F};
constexpr float floorLevel = 0.5F;

// Signed perpendicular distance from p to the line through a and b: the cross product of p - b and
// a - b divided by the line's length. With a = (0, 1), b = (0, 0) and p = (1, 0) it gives (1 × 1 -
// 0 × 0) / 1 = 1; the other side gives a negative value, and a zero-length line gives 0.
float signedDistance(cv::Point2f p, cv::Point2f a, cv::Point2f b)
{
    const float length = std::hypot(a.x - b.x, a.y - b.y);
    if (length == 0.0F)
        return 0.0F;
    return ((p.x - b.x) * (a.y - b.y) - (p.y - b.y) * (a.x - b.x)) / length;
}

// Adds one to the first class whose limit exceeds d, so 0.7 lands in class 1 (0.5 to 1.0). The
// negated test drops zero, negative and NaN distances, and distances of 1.5 or more fall in no
// class.
void countClass(float d, TrackZoneEvaluation::ClassCounts& row)
{
    if (!(d > 0.0F))
        return;
    for (int k = 0; k < 3; ++k)
        if (d < classLimits[k]) {
            ++row[static_cast<std::size_t>(k)];
            return;
        }
}

// Rejects non-finite values and values whose magnitude is exactly 10000.
bool validPlaneValue(float v)
{
    return std::isfinite(v) && std::fabs(v) != 10000.0F;
}

}

TrackZoneEvaluation::TrackZoneEvaluation(std::string path) : path(std::move(path)) {}

void TrackZoneEvaluation::generatefloorMask(const cv::Mat& height, const std::vector<cv::Point>& zone)
{
    // The mask is cleared first, so a zone with fewer than 3 points leaves it empty and later
    // yields no floor points.
    floorMask = cv::Mat::zeros(height.size(), CV_8UC1);
    if (zone.size() < 3)
        return;
    for (int r = 0; r < height.rows; ++r) {
        const float* h = height.ptr<float>(r);
        for (int c = 0; c < height.cols; ++c)
            if (std::isfinite(h[c]) && h[c] < floorLevel &&
                cv::pointPolygonTest(zone, cv::Point2f(static_cast<float>(c), static_cast<float>(r)), false) >= 0)
                floorMask.at<uchar>(r, c) = 255;
    }
}

void TrackZoneEvaluation::createTwoDimensionPoint(const cv::Mat& X, const cv::Mat& Y)
{
    floorPoints.clear();
    for (int r = 0; r < floorMask.rows; ++r)
        for (int c = 0; c < floorMask.cols; ++c)
            if (floorMask.at<uchar>(r, c) == 255 && validPlaneValue(X.at<float>(r, c)) &&
                validPlaneValue(Y.at<float>(r, c)))
                floorPoints.emplace_back(X.at<float>(r, c), Y.at<float>(r, c));
}

void TrackZoneEvaluation::classificPointClass(const std::vector<cv::Point2f>& points, cv::Point2f inA,
                                              cv::Point2f inB, cv::Point2f outA, cv::Point2f outB,
                                              std::array<ClassCounts, 2>& counts)
{
    for (const auto& p : points) {
        countClass(signedDistance(p, inA, inB), counts[0]);
        countClass(signedDistance(p, outA, outB), counts[1]);
    }
}

// Example: counts {5, 20, 30} pass the size test (30 > 10), but 5 / 30 ≈ 0.17 is below 0.2, giving
// notEnough; {8, 9, 10} gives tooSmall.
const char* TrackZoneEvaluation::lineVerdict(const ClassCounts& counts)
{
    const int smallest = *std::min_element(counts.begin(), counts.end());
    const int largest = *std::max_element(counts.begin(), counts.end());
    if (largest <= 10)
        return "tooSmall";
    if (static_cast<float>(smallest) / static_cast<float>(largest) < 0.2F)
        return "notEnough";
    return "OK";
}

bool TrackZoneEvaluation::evaluateTrackZone(const cv::Mat& height, const cv::Mat& X, const cv::Mat& Y,
                                            const std::vector<TrackZonePoint>& points, std::size_t inLineVertices,
                                            std::vector<cv::Point> zone)
{
    result = true;
    pieceCount = 0;
    generatefloorMask(height, zone);
    createTwoDimensionPoint(X, Y);

    // With too few vertices every count stays zero, so both lines are judged tooSmall.
    std::array<ClassCounts, 2> counts{};
    // Each line's direction is taken from its first two vertices.
    if (inLineVertices >= 2 && points.size() >= inLineVertices + 2)
        classificPointClass(floorPoints, points[0].floorPoint, points[1].floorPoint,
                            points[inLineVertices].floorPoint, points[inLineVertices + 1].floorPoint, counts);
    std::cout << "| in line class1 count: " << counts[0][0] << " | in line class2 count: " << counts[0][1]
              << " | in line class3 count:" << counts[0][2] << std::endl;
    std::cout << "| out line class1 count: " << counts[1][0] << " | out line class2 count: " << counts[1][1]
              << " | out line class3 count:" << counts[1][2] << std::endl;

    std::string inVerdict = lineVerdict(counts[0]);
    std::string outVerdict = lineVerdict(counts[1]);
    const char* names[2] = {"in", "out"};
    for (int row = 0; row < 2; ++row) {
        const std::string& verdict = row == 0 ? inVerdict : outVerdict;
        const auto& c = counts[static_cast<std::size_t>(row)];
        if (verdict == "tooSmall") {
            std::cout << names[row] << " Line direction point too less" << std::endl;
            result = false;
        } else if (verdict == "notEnough") {
            // The printed class is the 0-based index of the first smallest count.
            const auto column = std::min_element(c.begin(), c.end()) - c.begin();
            std::cout << names[row] << " Line direction class " << column << " floor space not enough" << std::endl;
            result = false;
        }
    }

    std::string floorVerdict = "OK";
    const int outLargest = *std::max_element(counts[1].begin(), counts[1].end());
    const int outSmallest = *std::min_element(counts[1].begin(), counts[1].end());
    // Without any out-line floor point the floor is tooSmall. Otherwise an 8-connected mask
    // component counts as a piece only when its area exceeds the smallest out-line class count;
    // label 0 is the background.
    if (outLargest == 0) {
        floorVerdict = "tooSmall";
        result = false;
    } else {
        cv::Mat labels, stats, centroids;
        const int labelCount = cv::connectedComponentsWithStats(floorMask, labels, stats, centroids, 8, CV_32S);
        for (int label = 1; label < labelCount; ++label)
            if (stats.at<int>(label, cv::CC_STAT_AREA) > outSmallest)
                ++pieceCount;
        if (pieceCount > 1) {
            std::cout << "floor space is broken into few piece" << std::endl;
            floorVerdict = "broken";
            result = false;
        }
    }

    // The verdict file is written whether or not the tests passed, and a failed write is only
    // logged without changing the returned result.
    const std::string file = path + ".xml";
    const std::string problem = writeFileStorageDurably(file, [&](cv::FileStorage& storage) {
        storage << "InLine" << inVerdict;
        storage << "OutLine" << outVerdict;
        storage << "FloorSpace" << floorVerdict;
    });
    if (!problem.empty())
        cDebug << "Track zone verdict not written to " << file << ": " << problem << std::endl;
    return result;
}
