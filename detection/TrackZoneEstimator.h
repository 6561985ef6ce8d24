#pragma once

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/TrackZonePoint.h"

namespace sqlDatabase {
class ParamTable;
}

// Proposes the tracking zone (the FloorSpace polygon) from the counting
// lines: finds the floor positions of the in- and out-line vertices in the
// 3-D point image, moves each 1.5 m across its line on the floor, maps the
// moved positions back to image pixels, and stores the convex hull of the
// lines and the moved points as FloorSpace (configuration grid). The
// proposal is then judged by TrackZoneEvaluation, whose verdict goes to the
// folder's "TrackZone.xml".
//
// When only one counting line is drawn, init derives the other (the same
// points reversed) and stores it. Parameter writes go to the store at once;
// the refresh that brings them into the live set is handed to
// `requestRefresh` (it must not run inside the frame's read lock).
//
// Runs on the analysis worker with the parameter table's read lock held.
class TrackZoneEstimator {
public:
    static constexpr float offsetDistance = 1.5F;
    static constexpr const char* baseName = "TrackZone";

    // folder: a device path ending in '/'.
    TrackZoneEstimator(sqlDatabase::ParamTable& params, std::string folder, std::function<void()> requestRefresh);

    // pointImage: 3 channels of 32-bit float at the working size, metres.
    void init(const cv::Mat& pointImage);
    // Returns 1 when the proposal passed the evaluation, 0 when it was stored
    // but judged poor, -1 when nothing could be estimated.
    int estimateTrackZone();

    void threeDPointPreprocess(const cv::Mat& pointImage);
    cv::Point2f convert2DPointInto3D(const cv::Point& p) const;
    void calculateRealFloorSpace(std::vector<TrackZonePoint>& points) const;
    std::vector<cv::Point> convert3DPointback2DPoint(const cv::Point2f& target, float tolerance) const;
    void convert3DFloorback2Dcoordinate(std::vector<TrackZonePoint>& points) const;
    static int findAverageDistanceFor2D(const std::vector<TrackZonePoint>& points);
    void postProcessFloorSpace(std::vector<TrackZonePoint>& points) const;

    bool isReady() const { return ready; }
    const std::vector<cv::Point>& getInLine() const { return inLine; }
    const std::vector<cv::Point>& getOutLine() const { return outLine; }
    // The last proposal before the hull, configuration grid.
    const std::vector<cv::Point>& getZone() const { return zone; }
    std::string evaluationPath() const;

private:
    std::vector<cv::Point> toGrid(const std::vector<cv::Point>& points) const;

    std::string folder;
    std::vector<cv::Point> zone;
    std::vector<cv::Point> inLine, outLine;
    float ceilingHeight = 0.0F;
    float scale = 1.0F;
    sqlDatabase::ParamTable& params;
    std::function<void()> requestRefresh;
    bool ready = false;
    cv::Mat imageX, imageY, heightImage;
    int workingWidth = 0;
    int workingHeight = 0;
};
