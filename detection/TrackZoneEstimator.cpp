/*
 * Estimates the tracking zone polygon from the in and out counting lines and one 3-D point image.
 * init reads the scaled settings, builds a missing line by reversing the drawn one and writes it
 * back to the table, and splits the point image into X, Y and height planes. estimateTrackZone
 * then maps each line vertex to the floor and shifts it offsetDistance across its line. It finds
 * the pixels whose floor position matches the shifted point, picks one zone point per vertex and
 * stores the convex hull in grid coordinates. Each estimate needs a successful init first, since
 * estimateTrackZone clears ready.
 */
#include "detection/TrackZoneEstimator.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include <opencv2/imgproc.hpp>

#include "detection/TrackZoneEvaluation.h"
#include "params/ParamTable.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/Utils.h"

namespace {

constexpr double halfPi = 1.5707963267948966;

bool validPlaneValue(float v)
{
    return std::isfinite(v) && std::fabs(v) != 10000.0F;
}

// Nearest integer, ties to even.
int roundHalfEven(float value)
{
    // nearbyint follows the current rounding mode, which by default sends 2.5 to 2 and 3.5 to 4.
    return static_cast<int>(std::nearbyint(value));
}

}

TrackZoneEstimator::TrackZoneEstimator(sqlDatabase::ParamTable& params, std::string folder,
                                       std::function<void()> requestRefresh)
    : folder(std::move(folder)), params(params), requestRefresh(std::move(requestRefresh))
{
}

std::string TrackZoneEstimator::evaluationPath() const
{
    return devicePath(folder + baseName);
}

std::vector<cv::Point> TrackZoneEstimator::toGrid(const std::vector<cv::Point>& points) const
{
    std::vector<cv::Point> grid;
    grid.reserve(points.size());
    for (const auto& p : points)
        grid.emplace_back(roundHalfEven(static_cast<float>(p.x) / scale), roundHalfEven(static_cast<float>(p.y) / scale));
    return grid;
}

void TrackZoneEstimator::init(const cv::Mat& pointImage)
{
    const auto& scaled = params.getScaledSetting();
    workingWidth = scaled.getSize().width;
    workingHeight = scaled.getSize().height;
    // A non-positive scale falls back to 1, so toGrid never divides by zero.
    scale = scaled.getScale() > 0.0F ? scaled.getScale() : 1.0F;
    inLine = scaled.getInLine();
    outLine = scaled.getOutLine();
    ceilingHeight = params.getEnvironment().getCeilingHeight();

    const bool inDrawn = inLine.size() >= 2;
    const bool outDrawn = outLine.size() >= 2;
    // Ready needs at least one drawn line and a 3-channel float image of exactly the working size.
    ready = (inDrawn || outDrawn) && !pointImage.empty() && pointImage.type() == CV_32FC3 &&
            pointImage.size() == cv::Size(workingWidth, workingHeight);
    if (inDrawn != outDrawn) {
        // The missing line is the drawn one walked the other way.
        std::vector<cv::Point> derived(inDrawn ? inLine.rbegin() : outLine.rbegin(),
                                       inDrawn ? inLine.rend() : outLine.rend());
        const char* name = inDrawn ? "OutLine" : "InLine";
        // The table receives the derived line in grid coordinates, while the working-coordinate
        // copy is kept here. The callback lets the owner reload the changed settings. For example,
        // an in line drawn A to B yields an out line B to A.
        params.set(toGrid(derived), name);
        if (requestRefresh)
            requestRefresh();
        (inDrawn ? outLine : inLine) = derived;
    }
    if (ready)
        threeDPointPreprocess(pointImage);
}

void TrackZoneEstimator::threeDPointPreprocess(const cv::Mat& pointImage)
{
    std::vector<cv::Mat> planes;
    cv::split(pointImage, planes);
    imageX = planes[0];
    imageY = planes[1];
    // Height above the floor is the ceiling height minus Z.
    heightImage = ceilingHeight - planes[2];
}

cv::Point2f TrackZoneEstimator::convert2DPointInto3D(const cv::Point& p) const
{
    const cv::Point at(std::clamp(p.x, 0, imageX.cols - 1), std::clamp(p.y, 0, imageX.rows - 1));
    float x = imageX.at<float>(at);
    float y = imageY.at<float>(at);
    // The point is first clamped into the image. When its own X or Y is unusable, the mean over a
    // window of radius 1 in each plane is used instead.
    if (!validPlaneValue(x) || !validPlaneValue(y)) {
        x = meanMatrixWindow(at, 1, imageX);
        y = meanMatrixWindow(at, 1, imageY);
    }
    return {x, y};
}

void TrackZoneEstimator::calculateRealFloorSpace(std::vector<TrackZonePoint>& points) const
{
    std::vector<cv::Point2f> realIn;
    std::vector<cv::Point2f> realOut;
    for (const auto& p : inLine)
        realIn.push_back(convert2DPointInto3D(p));
    for (const auto& p : outLine)
        realOut.push_back(convert2DPointInto3D(p));
    std::cout << "realIn" << cv::Mat(realIn) << std::endl;
    std::cout << "realOut" << cv::Mat(realOut) << std::endl;

    auto addLine = [&](const std::vector<cv::Point>& line, const std::vector<cv::Point2f>& real) {
        if (line.size() < 2)
            return;
        // Each vertex of a line is shifted by the same offset, along the direction of the line's
        // end-to-end angle plus a quarter turn, computed once on the floor and once in the image.
        const float floorAngle = static_cast<float>(TrackZonePoint::calculateAngle(real.front(), real.back()) + halfPi);
        const float imageAngle = static_cast<float>(TrackZonePoint::calculateAngle(line.front(), line.back()) + halfPi);
        for (std::size_t i = 0; i < line.size(); ++i) {
            TrackZonePoint point;
            point.imagePoint = line[i];
            point.floorPoint = real[i];
            point.movedFloorPoint = {real[i].x - offsetDistance * std::cos(floorAngle),
                                     real[i].y + offsetDistance * std::sin(floorAngle)};
            point.floorAngle = floorAngle;
            point.imageAngle = imageAngle;
            points.push_back(point);
        }
    };
    addLine(inLine, realIn);
    addLine(outLine, realOut);
}

std::vector<cv::Point> TrackZoneEstimator::convert3DPointback2DPoint(const cv::Point2f& target, float tolerance) const
{
    // Matches by the sum of the X and Y differences. The tolerance widens by 0.01 per full scan
    // until some pixel matches or it reaches 0.1, so the result can be empty.
    for (;;) {
        std::vector<cv::Point> found;
        for (int r = 0; r < imageX.rows; ++r) {
            const float* xs = imageX.ptr<float>(r);
            const float* ys = imageY.ptr<float>(r);
            for (int c = 0; c < imageX.cols; ++c)
                if (validPlaneValue(xs[c]) && validPlaneValue(ys[c]) &&
                    std::fabs(target.y - ys[c]) + std::fabs(target.x - xs[c]) < tolerance)
                    found.emplace_back(c, r);
        }
        if (!found.empty() || !(tolerance < 0.1F))
            return found;
        tolerance += 0.01F;
    }
}

void TrackZoneEstimator::convert3DFloorback2Dcoordinate(std::vector<TrackZonePoint>& points) const
{
    for (auto& point : points)
        point.set2DPoint(convert3DPointback2DPoint(point.movedFloorPoint, 0.01F));
}

// Averages the distance from each vertex to its first candidate and truncates it; -1 when no
// vertex has candidates.
int TrackZoneEstimator::findAverageDistanceFor2D(const std::vector<TrackZonePoint>& points)
{
    int count = 0;
    float sum = 0.0F;
    for (const auto& point : points)
        if (point.hasCandidates) {
            sum += static_cast<float>(point.findDistance(point.candidates.front()));
            ++count;
        }
    if (count == 0)
        return -1;
    std::cout << "valid point" << count << std::endl;
    return static_cast<int>(sum / static_cast<float>(count));
}

void TrackZoneEstimator::postProcessFloorSpace(std::vector<TrackZonePoint>& points) const
{
    int distance = findAverageDistanceFor2D(points);
    // The fallback is 25 grid units expressed in working pixels; with scale 0.5 that is 12.
    if (distance < 0)
        distance = static_cast<int>(scale * 25.0F);
    auto clampToImage = [&](cv::Point p) {
        return cv::Point(std::clamp(p.x, 0, std::max(0, workingWidth - 1)),
                         std::clamp(p.y, 0, std::max(0, workingHeight - 1)));
    };
    for (auto& point : points) {
        // By default the vertex is projected the average distance along the image normal. That is
        // replaced by the first candidate whose direction from the vertex lies within 0.6 rad of
        // the normal.
        const cv::Point projection = clampToImage(
            {static_cast<int>(point.imagePoint.x + std::cos(point.imageAngle) * distance),
             static_cast<int>(point.imagePoint.y - std::sin(point.imageAngle) * distance)});
        point.zonePoint = projection;
        for (const auto& candidate : point.candidates) {
            const double c = TrackZonePoint::calculateAngle(point.imagePoint, candidate);
            if (std::fabs(c - halfPi - static_cast<double>(point.imageAngle)) < 0.6) {
                point.zonePoint = clampToImage(candidate);
                std::cout << c << " vs " << point.imageAngle << std::endl;
                break;
            }
        }
    }
}

int TrackZoneEstimator::estimateTrackZone()
{
    if (!ready) {
        cDebug << "in out line not valid (less than two point) , please redraw in out line to estimate tracking zone"
               << std::endl;
        return -1;
    }
    zone.clear();
    std::vector<TrackZonePoint> points;
    calculateRealFloorSpace(points);
    convert3DFloorback2Dcoordinate(points);
    postProcessFloorSpace(points);

    // Out line's last vertex, in line's first, the moved points, with the in
    // line's last and the out line's first vertex halfway through.
    std::vector<cv::Point> working{outLine.back(), inLine.front()};
    // points holds the in line's vertices first, then the out line's; with 3 of each, the two line
    // ends are inserted before index 3.
    const std::size_t half = points.size() / 2;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i == half) {
            working.push_back(inLine.back());
            working.push_back(outLine.front());
        }
        working.push_back(points[i].zonePoint);
    }
    zone = toGrid(working);
    std::vector<cv::Point> hull;
    cv::convexHull(zone, hull, false, true);

    // The evaluation works on the working-coordinate hull and planes, while the grid-coordinate
    // hull is what is stored as FloorSpace.
    TrackZoneEvaluation evaluation(evaluationPath());
    std::vector<cv::Point> workingHull;
    cv::convexHull(working, workingHull, false, true);
    const bool good = evaluation.evaluateTrackZone(heightImage, imageX, imageY, points, inLine.size(), workingHull);

    params.set(hull, "FloorSpace");
    if (requestRefresh)
        requestRefresh();
    ready = false;
    // -1 when not ready, 1 when the evaluation passes, 0 otherwise.
    return good ? 1 : 0;
}
