// The view images of the height-map detector.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include <opencv2/imgproc.hpp>

#include "detection/DepthMapAnalyzer.h"
#include "detection/PinkPatch.h"

namespace {

// Half the side of the floor square of the top view, metres.
constexpr float topViewReach = 3.0F;

// Pixel of a floor point in the top view; far-off points land far outside
// the image (and are clipped by the drawing).
cv::Point topViewPixel(cv::Point2f floor, const cv::Size& size)
{
    // Maps one floor coordinate from [-3, 3] m onto [0, extent]: with extent 320, 0 m gives 160
    // and 3 m gives 320, one past the last pixel.
    auto axis = [](float value, int extent) {
        const double v = (static_cast<double>(value) + topViewReach) / (2.0 * topViewReach) * extent;
        // The negated test also catches NaN, and far values are clamped to plus or minus 1000000
        // so the cast to int cannot overflow.
        if (!(v > -1.0e6))
            return -1000000;
        return v < 1.0e6 ? static_cast<int>(v) : 1000000;
    };
    return {axis(floor.x, size.width), axis(floor.y, size.height)};
}

bool strictlyOutside(const std::vector<cv::Point2f>& polygon, cv::Point2f point)
{
    // pointPolygonTest gives a negative value only for points outside, so a point on the polygon's
    // edge counts as inside.
    return cv::pointPolygonTest(polygon, point, false) < 0;
}

}

void DepthMapAnalyzer::generateDepthMapDisplay(const PeopleList& people, int frameNumber, const PinkPatch* noiseMap)
{
    // A recording file name takes precedence over the chosen view; a view number other than 0 to 3
    // leaves displayImage as it was.
    if (!params.recording.getFilename().empty()) {
        generateDepthMapRecord(noiseMap);
    } else {
        switch (params.displayControl.getDMapAdvance()) {
        case 0:
            generateDepthMapOriginal();
            break;
        case 1:
            generateDepthMapColour(noiseMap);
            break;
        case 2:
            generateDepthMapFilterZone();
            break;
        case 3:
            generateDepthMap3d(people);
            break;
        default:
            break;
        }
    }
    if (displayImage.empty())
        return;
    // The 16-bit cast makes the shown number wrap at 65536: frame 70000 is printed as 4464.
    const std::string text = std::to_string(static_cast<std::uint16_t>(frameNumber));
    cv::putText(displayImage, text, cv::Point(5, 13), cv::FONT_HERSHEY_PLAIN, 0.5, cv::Scalar(255, 255, 255), 1,
                cv::LINE_AA);
}

void DepthMapAnalyzer::drawHumanPoints()
{
    for (const tckCmn::humanPoint& point : humanPoints)
        cv::circle(displayImage, point.pixel, 2, cv::Scalar(0, 0, 255), cv::FILLED, cv::LINE_8);
}

void DepthMapAnalyzer::drawNoise(const PinkPatch* noiseMap, const cv::Scalar& colour)
{
    // Noise is drawn only when a noise map is given and the pink-patch setting is on; a mask of
    // another size or type is skipped rather than applied.
    if (noiseMap == nullptr || !params.pinkPatch.getPinkPatch())
        return;
    noiseMap->checkProcessed();
    const cv::Mat& noise = noiseMap->getNoiseMask();
    if (!noise.empty() && noise.size() == displayImage.size() && noise.type() == CV_8UC1)
        displayImage.setTo(colour, noise);
}

void DepthMapAnalyzer::generateDepthMapOriginal()
{
    if (rawHeight.type() != CV_32FC1)
        return;
    const float maxHeight = params.environment.getHumanMaxHeight();
    // Heights are clipped to [0, maxHeight] and scaled to 0..255: with maxHeight 2.2 m, a height
    // of 1.1 m becomes 128. A non-positive maximum gives an all-black view.
    cv::Mat clipped = cv::max(rawHeight, 0.0);
    clipped = cv::min(clipped, maxHeight);
    clipped.convertTo(displayImage, CV_8U, maxHeight > 0.0F ? 255.0 / maxHeight : 0.0);
    drawHumanPoints();
}

void DepthMapAnalyzer::generateDepthMapColour(const PinkPatch* noiseMap)
{
    if (heightImage.empty() || blobHeight.empty())
        return;
    const auto& environment = params.environment;
    // Keeps blobHeight only where the height lies in the human range, then colours it; invalid
    // pixels go black and noise grey before the points are drawn on top.
    cv::Mat inRange = (heightImage >= environment.getHumanMinHeight()) & (heightImage <= environment.getHumanMaxHeight());
    cv::bitwise_and(blobHeight, inRange, displayImage);
    cv::applyColorMap(displayImage, displayImage, cv::COLORMAP_JET);
    displayImage.setTo(cv::Scalar(0, 0, 0), invalidMask);
    drawNoise(noiseMap, cv::Scalar(125, 125, 125));
    drawHumanPoints();
}

void DepthMapAnalyzer::generateDepthMapFilterZone()
{
    if (rawHeight.type() != CV_32FC1)
        return;
    generateDepthMapOriginal();
    cv::cvtColor(displayImage, displayImage, cv::COLOR_GRAY2BGR);
    const auto& polygon = params.tracking.getThreeDDetectionPointLocationFilterZone();
    if (polygon.size() < 3)
        return;
    // Pixels whose floor point lies strictly outside the zone keep only their blue channel, so
    // they show tinted while the rest stays grey.
    for (int y = 0; y < displayImage.rows; ++y) {
        cv::Vec3b* row = displayImage.ptr<cv::Vec3b>(y);
        const float* xs = imageX.ptr<float>(y);
        const float* ys = imageY.ptr<float>(y);
        for (int x = 0; x < displayImage.cols; ++x)
            if (strictlyOutside(polygon, cv::Point2f(xs[x], ys[x]))) {
                row[x][1] = 0;
                row[x][2] = 0;
            }
    }
}

void DepthMapAnalyzer::generateDepthMap3d(const PeopleList& people)
{
    if (rawHeight.type() != CV_32FC1)
        return;
    const cv::Size size = rawHeight.size();
    displayImage = cv::Mat::zeros(size, CV_8UC3);
    const float minHeight = params.environment.getHumanMinHeight();
    const float maxHeight = params.environment.getHumanMaxHeight();
    const float range = maxHeight - minHeight;
    const auto& polygon = params.tracking.getThreeDDetectionPointLocationFilterZone();
    const bool shade = polygon.size() >= 3;

    for (int y = 0; y < size.height; ++y) {
        const float* xs = imageX.ptr<float>(y);
        const float* ys = imageY.ptr<float>(y);
        const float* heights = rawHeight.ptr<float>(y);
        for (int x = 0; x < size.width; ++x) {
            const float floorX = xs[x], floorY = ys[x];
            // Only floor points within 3 m of the origin on both axes are drawn; a point at
            // exactly 3 m maps to the full width and is dropped by the bound check below.
            if (!(floorX >= -topViewReach && floorX <= topViewReach && floorY >= -topViewReach &&
                  floorY <= topViewReach))
                continue;
            const int u = static_cast<int>((floorX + topViewReach) / (2.0F * topViewReach) * size.width);
            const int v = static_cast<int>((floorY + topViewReach) / (2.0F * topViewReach) * size.height);
            if (u < 0 || v < 0 || u >= size.width || v >= size.height)
                continue;
            // With an empty height range every point at or above it is drawn white.
            const float level = range > 0.0F ? (heights[x] - minHeight) * 255.0F / range
                                             : (heights[x] >= minHeight ? 255.0F : -1.0F);
            // Heights well below the range are skipped here; those whose level truncates to 0 are
            // skipped by the next check, since every cell already holds at least 0.
            if (!(level > -1.0F))
                continue;
            const int g = static_cast<int>(std::min(level, 255.0F));
            // The blue channel works as a height buffer: a cell is redrawn only by a higher point,
            // so with a 1.0 to 2.0 m range a 1.5 m point (g 127) does not cover one of 1.8 m. Both
            // colours carry g in blue, so this also holds for points outside the zone. The
            // radius-1 circle paints neighbouring cells without this check.
            if (displayImage.at<cv::Vec3b>(v, u)[0] >= g)
                continue;
            // Points outside the detection zone are drawn in blue only.
            const bool outside = shade && strictlyOutside(polygon, cv::Point2f(floorX, floorY));
            cv::circle(displayImage, cv::Point(u, v), 1, outside ? cv::Scalar(g, 0, 0) : cv::Scalar(g, g, g),
                       cv::FILLED);
        }
    }

    // The zone geometry of the scaled settings is drawn only while 3-D counting is on; lines are
    // left open and zones are closed.
    if (params.environment.getThreeDCounting()) {
        auto drawList = [&](const std::vector<cv::Point2f>& list, const cv::Scalar& colour, bool closed) {
            std::vector<cv::Point> mapped;
            for (const cv::Point2f& point : list) {
                mapped.push_back(topViewPixel(point, size));
                cv::circle(displayImage, mapped.back(), 2, colour, cv::FILLED, cv::LINE_8);
            }
            if (!mapped.empty())
                cv::polylines(displayImage, mapped, closed, colour, 1, cv::LINE_8);
        };
        for (const DetectionScaledSettings::ZoneLines& zone : params.getScaled().zones) {
            drawList(zone.outLine3D, cv::Scalar(222, 128, 13), false);
            drawList(zone.inLine3D, cv::Scalar(49, 202, 49), false);
            drawList(zone.zone3D, cv::Scalar(35, 231, 252), true);
            drawList(zone.uTurnZone3D, cv::Scalar(70, 133, 200), true);
            drawList(zone.exclusionLine3D, cv::Scalar(255, 245, 0), false);
        }
    }

    // Each person with a path gets a red dot at its last floor position.
    for (const auto& person : people)
        if (person && !person->getPath().empty())
            cv::circle(displayImage, topViewPixel(person->getLastPathPoint().position, size), 2,
                       cv::Scalar(0, 0, 255), cv::FILLED, cv::LINE_8);
}

void DepthMapAnalyzer::generateDepthMapRecord(const PinkPatch* noiseMap)
{
    if (rawHeight.type() != CV_32FC1)
        return;
    cv::Mat clipped = cv::max(rawHeight, 0.0);
    // The view is stretched to the frame's own height range, so brightness is relative to each
    // frame; noise is drawn after the points and may cover them.
    cv::normalize(clipped, displayImage, 0, 255, cv::NORM_MINMAX, CV_8U);
    drawHumanPoints();
    drawNoise(noiseMap, cv::Scalar(219, 112, 147));
}
