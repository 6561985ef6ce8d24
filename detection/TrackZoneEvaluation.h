#pragma once

#include <array>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/TrackZonePoint.h"

// Judges a proposed tracking zone from the floor points inside it: enough
// floor in front of the in line and of the out line, spread over the three
// distance classes (up to 0.5, 1.0 and 1.5 m), and a floor that is not broken
// into pieces. Writes the verdict to path + ".xml" (OpenCV file storage,
// string nodes "InLine", "OutLine", "FloorSpace"), replacing the file whole.
class TrackZoneEvaluation {
public:
    using ClassCounts = std::array<int, 3>;

    // path: the resolved file path without ".xml".
    explicit TrackZoneEvaluation(std::string path);

    // height, X, Y: the working-size planes; points: the in-line vertices
    // then the out-line vertices (at least one of each); zone: the proposal in
    // working-image pixels. Returns true when every test passed.
    bool evaluateTrackZone(const cv::Mat& height, const cv::Mat& X, const cv::Mat& Y,
                           const std::vector<TrackZonePoint>& points, std::size_t inLineVertices,
                           std::vector<cv::Point> zone);

    void generatefloorMask(const cv::Mat& height, const std::vector<cv::Point>& zone);
    void createTwoDimensionPoint(const cv::Mat& X, const cv::Mat& Y);
    // Counts the floor points in front of each line by distance class.
    static void classificPointClass(const std::vector<cv::Point2f>& floorPoints, cv::Point2f inA, cv::Point2f inB,
                                    cv::Point2f outA, cv::Point2f outB, std::array<ClassCounts, 2>& counts);
    // "tooSmall" (largest class at most 10), "notEnough" (smallest / largest
    // below 0.2) or "OK".
    static const char* lineVerdict(const ClassCounts& counts);

    const cv::Mat& getFloorMask() const { return floorMask; }
    const std::vector<cv::Point2f>& getFloorPoints() const { return floorPoints; }
    int getPieceCount() const { return pieceCount; }

private:
    std::string path;
    bool result = true;
    int pieceCount = 0;
    cv::Mat floorMask;
    std::vector<cv::Point2f> floorPoints;
};
