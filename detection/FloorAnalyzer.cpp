/*
 * Samples the 3-D points at floor level inside the detection zone and outside the noise map over
 * several passes, and judges each pass by how many there are and how they lie before the in and
 * out lines. In each gatherFloorSpace call, threeDPointPreprocess builds the 0/1 detection map,
 * its components cut regions from the point image, and FloorSpace classifies and validates their
 * points against calculateFloorSpaceArea. Failed passes are counted and detailed in the run's JSON
 * entry, which the destructor appends to the log read at construction.
 */
#include "detection/FloorAnalyzer.h"

#include <opencv2/imgproc.hpp>

#include "detection/AnalysisRunLog.h"
#include "detection/DistanceToCustomLine.h"
#include "detection/PinkPatch.h"
#include "util/Debug.h"

namespace {

// Rejects points with the missing-depth value 10000 in any coordinate, and z of 0, the value
// gatherFloorSpace writes outside the detection map.
bool validPoint(const cv::Vec3f& p)
{
    return p[0] != 10000.0F && p[1] != 10000.0F && p[2] != 0.0F && p[2] != 10000.0F;
}

}

FloorAnalyzer::FloorAnalyzer(DetectionParams params, const PinkPatch* noise, std::string logPath, int hour)
    : DepthMapAnalyzer(std::move(params)), logPath(std::move(logPath)), noise(noise)
{
    log = AnalysisRunLog::read(this->logPath, logProblem);
    if (!logProblem.empty())
        cDebug << logProblem << std::endl;
    entry["Time"] = hour;
}

FloorAnalyzer::~FloorAnalyzer()
{
    // Everything is caught because an exception leaving a destructor would end the program; a
    // failed write is only printed.
    try {
        entry["Error"] = failedPasses;
        log.push_back(entry);
        const std::string problem = AnalysisRunLog::write(logPath, log);
        if (!problem.empty())
            cDebug << "Floor analysis log not written: " << problem << std::endl;
    } catch (const std::exception& error) {
        cDebug << "Floor analysis log not written: " << error.what() << std::endl;
    }
}

cv::Mat FloorAnalyzer::noiseMaskOf(const cv::Size& size) const
{
    // The noise map is used only when the pink-patch switch is on, a map exists and its size
    // matches; otherwise an all-zero mask removes nothing.
    if (params.pinkPatch.getPinkPatch() && noise != nullptr && noise->getNoiseMap().size() == size)
        return noise->getNoiseMap();
    return cv::Mat::zeros(size, CV_8UC1);
}

void FloorAnalyzer::threeDPointPreprocess(const cv::Mat& threeDPoint, cv::Mat& x, cv::Mat& y, cv::Mat& z)
{
    std::vector<cv::Mat> planes;
    cv::split(threeDPoint, planes);
    x = planes[0];
    y = planes[1];
    z = planes[2];
    // z is the distance from the camera, so z above ceiling height minus 0.7 keeps surfaces less
    // than 0.7 m above the floor: with a 3.0 m ceiling, points farther than 2.3 m. Missing depth
    // (10000) passes here and is rejected later by validPoint.
    const float level = params.environment.getCeilingHeight() - floorLevel;
    cv::Mat floor = z > level;
    detectionMap = floor / 255;
    const cv::Mat zone = zoneMask.size() == detectionMap.size() ? zoneMask : cv::Mat::ones(detectionMap.size(), CV_8UC1);
    // Saturating 8-bit subtraction turns any non-zero noise pixel into 0 and each clean pixel into
    // 1, so noise drops out of the map.
    detectionMap = detectionMap & zone & (1 - noiseMaskOf(detectionMap.size()));
}

float FloorAnalyzer::calculateFloorSpaceArea() const
{
    const DetectionScaledSettings scaled = params.getScaled();
    const unsigned int noise = noiseArea(noiseMaskOf(scaled.size));
    std::vector<cv::Point> zone = scaled.floorSpace;
    // With fewer than three floor-space points the whole image is the zone: on the default 160 x
    // 120 grid the corners enclose 159 x 119 = 18921 pixels before noise is subtracted.
    if (zone.size() < 3)
        zone = {{0, 0}, {scaled.size.width - 1, 0}, {scaled.size.width - 1, scaled.size.height - 1},
                {0, scaled.size.height - 1}};
    return static_cast<float>(std::fabs(cv::contourArea(zone))) - static_cast<float>(noise);
}

unsigned int FloorAnalyzer::noiseArea(const cv::Mat& noiseMask)
{
    std::vector<std::vector<cv::Point>> contours;
    cv::Mat mask = noiseMask.clone();
    cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    unsigned int area = 0;
    // Fewer than two contours leave the area at 0, so a single noise contour subtracts nothing.
    if (contours.size() >= 2)
        for (const auto& contour : contours)
            area += static_cast<unsigned int>(cv::contourArea(contour));
    return area;
}

bool FloorAnalyzer::gatherFloorSpace(cv::Mat pointImage)
{
    if (static_cast<unsigned int>(passIndex) >= static_cast<unsigned int>(passLimit))
        return false;
    // An empty or non-CV_32FC3 image returns true without using up a pass.
    if (pointImage.empty() || pointImage.type() != CV_32FC3)
        return true;
    threeDPointPreprocess(pointImage, imageX, imageY, imageZ);
    // Zeroing points outside the map lets validPoint reject them later, since each region is a
    // whole rectangle and also covers unmapped pixels.
    pointImage.setTo(cv::Scalar::all(0), detectionMap == 0);
    cv::normalize(detectionMap, displayImage, 0, 255, cv::NORM_MINMAX, CV_8U);

    FloorSpace floor;
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(detectionMap, labels, stats, centroids, 8, CV_32S);
    // Label 0 is the background; each other component adds the part of the point image under its
    // bounding rectangle, a view that shares the image's data.
    for (int label = 1; label < count; ++label) {
        const cv::Rect rect = makeValidRect(detectionMap.size(), stats.at<int>(label, cv::CC_STAT_LEFT),
                                            stats.at<int>(label, cv::CC_STAT_TOP),
                                            stats.at<int>(label, cv::CC_STAT_WIDTH),
                                            stats.at<int>(label, cv::CC_STAT_HEIGHT));
        floor.regions.push_back(pointImage(rect));
    }
    // Without both lines nothing is classified, so the counts stay 0 and the pass fails
    // validation.
    if (!inLine3D.empty() && !outLine3D.empty())
        floor.calculateFloorSpace(inLine3D, outLine3D);
    floor.printFloorInformation();
    const float area = calculateFloorSpaceArea();
    if (!floor.validateFloorSpace(area > 0.0F ? static_cast<unsigned int>(area) : 0U, entry))
        ++failedPasses;
    ++passIndex;
    return true;
}

void FloorAnalyzer::FloorSpace::calculateFloorSpace(std::vector<cv::Point_<float>> inLine,
                                                    std::vector<cv::Point_<float>> outLine)
{
    for (const auto& region : regions)
        for (int r = 0; r < region.rows; ++r) {
            const cv::Vec3f* row = region.ptr<cv::Vec3f>(r);
            for (int c = 0; c < region.cols; ++c) {
                if (!validPoint(row[c]))
                    continue;
                ++existedCount;
                const cv::Point2f p(row[c][0], row[c][1]);
                const float dIn = distanceToCustomLine(inLine, p, true);
                const float dOut = distanceToCustomLine(outLine, p, true);
                // Classes are tried nearest first, in line before out line, so a point enters at
                // most one count: dIn 0.5 and dOut 0.3 gives outCounts[0], dIn 0.5 and dOut -1
                // gives inCounts[1], and points beyond 1.2 m count only in existedCount.
                for (int k = 0; k < 3; ++k) {
                    if (dIn > 0.0F && dIn <= classLimits[k]) {
                        ++inCounts[k];
                        break;
                    }
                    if (dOut > 0.0F && dOut <= classLimits[k]) {
                        ++outCounts[k];
                        break;
                    }
                }
            }
        }
}

void FloorAnalyzer::FloorSpace::printFloorInformation() const
{
    const char* labels[3] = {"class 1 (<=0.4m): ", "class 2 (<=0.8m): ", "class 3 (<=1.2m): "};
    cDebug << "existed count: " << existedCount << std::endl << "in " << std::endl;
    for (int k = 0; k < 3; ++k)
        cDebug << labels[k] << inCounts[k] << std::endl;
    cDebug << "out " << std::endl;
    for (int k = 0; k < 3; ++k)
        cDebug << labels[k] << outCounts[k] << std::endl;
}

std::string FloorAnalyzer::FloorSpace::validationMessage(unsigned int area) const
{
    // The first failing test decides; the kept points must reach 40 % of the zone's pixel area, so
    // 500 points over an area of 1000 pass.
    if (static_cast<float>(existedCount) / static_cast<float>(area) < 0.4F)
        return "tz to count ratio not enough\n";
    if (existedCount < 10)
        return "existed count not enough\n";
    // Requiring 10 in each nearest class also keeps the two divisions below from dividing by zero.
    if (inCounts[0] < 10 || outCounts[0] < 10)
        return "floor count not enough\n";
    const float inShare = static_cast<float>(inCounts[0]) / static_cast<float>(outCounts[0]);
    const float outShare = static_cast<float>(outCounts[0]) / static_cast<float>(inCounts[0]);
    // Each side needs at least a tenth of the other: in 20 against out 250 gives 0.08 and fails.
    if (inShare < 0.1F || outShare < 0.1F)
        return "ratio not enough\n";
    return {};
}

bool FloorAnalyzer::FloorSpace::validateFloorSpace(unsigned int area, nlohmann::json& entry) const
{
    const std::string message = validationMessage(area);
    cDebug << message << std::endl;
    parseIntoJsonLog(area, message, entry);
    return message.empty();
}

void FloorAnalyzer::FloorSpace::parseIntoJsonLog(unsigned int area, const std::string& message,
                                                 nlohmann::json& entry) const
{
    // Good passes add nothing; the "Try" array is created at the first failure.
    if (!entry.is_object() || message.empty())
        return;
    if (!entry.contains("Try"))
        entry["Try"] = nlohmann::json::array();
    entry["Try"].push_back({{"TrackZoneArea", area},
                            {"FloorCount", existedCount},
                            {"In", {inCounts[0], inCounts[1], inCounts[2]}},
                            {"Out", {outCounts[0], outCounts[1], outCounts[2]}},
                            {"ErrorMsg", message}});
}
