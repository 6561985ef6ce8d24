/*
 * Looks over passLimit sampling passes for one large object standing near the in or out line, and
 * reports whether it stayed in place. Each gatherThreeDObjects call keeps surfaces above the
 * height threshold inside the zone and outside the noise map, measures each large enough component
 * against both lines, and adds the biggest qualifying one to objects. At the last pass
 * checkConsistencyLocation sets "Error" when the collected positions barely spread; the destructor
 * appends the entry to the JSON log read at construction.
 */
#include "detection/ObjectAnalyzer.h"

#include <iostream>

#include <opencv2/imgproc.hpp>

#include "detection/AnalysisRunLog.h"
#include "detection/DistanceToCustomLine.h"
#include "detection/PinkPatch.h"
#include "util/Debug.h"

namespace {

// Smallest valid point count, largest mean distance to the nearer line in metres, and largest
// position standard deviation in metres that the analysis accepts.
constexpr unsigned int smallestObject = 300;
constexpr float nearLine = 0.6F;
constexpr float stillLimit = 0.1F;

bool validPoint(const cv::Vec3f& p)
{
    return p[0] != 10000.0F && p[1] != 10000.0F && p[2] != 0.0F && p[2] != 10000.0F;
}

}

ObjectAnalyzer::ObjectAnalyzer(DetectionParams params, const PinkPatch* noise, std::string logPath, int hour)
    : DepthMapAnalyzer(std::move(params)), noise(noise), logPath(std::move(logPath))
{
    log = AnalysisRunLog::read(this->logPath, logProblem);
    if (!logProblem.empty())
        cDebug << logProblem << std::endl;
    // These defaults mean no finding, so a run destroyed before its last pass logs Error false
    // with X and Y at -1.
    entry["Time"] = hour;
    entry["Error"] = false;
    entry["X"] = -1.0;
    entry["Y"] = -1.0;
}

ObjectAnalyzer::~ObjectAnalyzer()
{
    try {
        log.push_back(entry);
        const std::string problem = AnalysisRunLog::write(logPath, log);
        if (!problem.empty())
            cDebug << "Object analysis log not written: " << problem << std::endl;
    } catch (const std::exception& error) {
        cDebug << "Object analysis log not written: " << error.what() << std::endl;
    }
}

void ObjectAnalyzer::threeDPointPreprocess(const cv::Mat& threeDPoint, cv::Mat& x, cv::Mat& y, cv::Mat& z)
{
    std::vector<cv::Mat> planes;
    cv::split(threeDPoint, planes);
    x = planes[0];
    y = planes[1];
    z = planes[2];
    // Height above the floor is ceiling height minus distance; missing depth (10000) gives a large
    // negative height that never passes the threshold.
    rawHeight = params.environment.getCeilingHeight() - z;
    cv::Mat raised;
    // With maximum value 1.0 the threshold gives 1 above the height threshold and 0 elsewhere, so
    // the converted map is already 0/1.
    cv::threshold(rawHeight, raised, params.environment.getThreshold(), 1.0, cv::THRESH_BINARY);
    raised.convertTo(detectionMap, CV_8U);
    cv::Mat noiseMask;
    if (params.pinkPatch.getPinkPatch() && noise != nullptr && noise->getNoiseMap().size() == detectionMap.size())
        noiseMask = noise->getNoiseMap();
    else
        noiseMask = cv::Mat::zeros(detectionMap.size(), CV_8UC1);
    const cv::Mat zone = zoneMask.size() == detectionMap.size() ? zoneMask : cv::Mat::ones(detectionMap.size(), CV_8UC1);
    detectionMap = detectionMap & zone & (1 - noiseMask);
}

bool ObjectAnalyzer::gatherThreeDObjects(cv::Mat pointImage)
{
    if (static_cast<unsigned int>(passIndex) >= static_cast<unsigned int>(passLimit))
        return false;
    if (pointImage.empty() || pointImage.type() != CV_32FC3)
        return true;  // nothing to see this time; the pass is not used up
    threeDPointPreprocess(pointImage, imageX, imageY, imageZ);
    pointImage.setTo(cv::Scalar::all(0), detectionMap == 0);

    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(detectionMap, labels, stats, centroids, 8, CV_32S);
    const float sensitivity = params.getScaled().minBlobArea;
    const float blobMinSize = params.tracking.getBlobMinSize();
    std::vector<threeDObject> found;
    for (int label = 1; label < count; ++label) {
        // Components of no more than minBlobArea pixels are skipped before their 3-D size is
        // measured.
        if (!(static_cast<float>(stats.at<int>(label, cv::CC_STAT_AREA)) > sensitivity))
            continue;
        const cv::Rect rect = makeValidRect(detectionMap.size(), stats.at<int>(label, cv::CC_STAT_LEFT),
                                            stats.at<int>(label, cv::CC_STAT_TOP),
                                            stats.at<int>(label, cv::CC_STAT_WIDTH),
                                            stats.at<int>(label, cv::CC_STAT_HEIGHT));
        // Dividing the 0/255 comparison gives a 0/1 mask of just this component for
        // findBoundingBox3d.
        cv::Mat blob = (labels == label) / 255;
        cv::Point2f centre;
        cv::Size2f extent;
        findBoundingBox3d(imageX(rect), imageY(rect), imageZ(rect), blob(rect), centre, extent);
        if (!(extent.width * extent.height > blobMinSize))
            continue;
        threeDObject object;
        // points is a view of the masked point image under the rectangle, so it can also hold
        // points of neighbouring components.
        object.points = pointImage(rect);
        object.extent = extent;
        object.calcaluteThreeDObject(inLine3D, outLine3D);
        found.push_back(object);
    }
    // At most one object per pass survives, so objects gains at most one position per pass.
    filterNotQualifyObjects(found);
    objects.insert(objects.end(), found.begin(), found.end());
    checkConsistencyLocation(passIndex);
    ++passIndex;
    return true;
}

bool ObjectAnalyzer::threeDObject::calcaluteThreeDObject(std::vector<cv::Point_<float>> inLine,
                                                         std::vector<cv::Point_<float>> outLine)
{
    validCount = 0;
    meanLineDistance = 0.0F;
    distanceSum = 0.0F;
    float sumX = 0.0F;
    float sumY = 0.0F;
    for (int r = 0; r < points.rows; ++r) {
        const cv::Vec3f* row = points.ptr<cv::Vec3f>(r);
        for (int c = 0; c < points.cols; ++c) {
            if (!validPoint(row[c]))
                continue;
            ++validCount;
            const cv::Point2f p(row[c][0], row[c][1]);
            // Without positiveOnly the smaller absolute distance counts; a line of fewer than two
            // points gives the largest float, so with both lines empty the mean is huge and the
            // object fails the nearLine test.
            const float dIn = distanceToCustomLine(inLine, p, false);
            const float dOut = distanceToCustomLine(outLine, p, false);
            distanceSum += std::min(dIn, dOut);
            sumX += p.x;
            sumY += p.y;
        }
    }
    if (validCount == 0)
        return false;
    meanX = sumX / static_cast<float>(validCount);
    meanY = sumY / static_cast<float>(validCount);
    meanLineDistance = distanceSum / static_cast<float>(validCount);
    return true;
}

void ObjectAnalyzer::filterNotQualifyObjects(std::vector<threeDObject>& objects)
{
    std::vector<threeDObject> kept;
    for (auto& object : objects)
        if (object.validCount > smallestObject && object.meanLineDistance < nearLine)
            kept.push_back(object);
    // Of the objects with over 300 valid points and mean line distance below 0.6, only the largest
    // stays; on ties the later one wins, so counts 400, 350, 400 leave the third.
    objects.clear();
    for (auto& object : kept)
        if (objects.empty() || object.validCount >= objects.front().validCount)
            objects.assign(1, object);
}

void ObjectAnalyzer::checkConsistencyLocation(int pass)
{
    std::cout << "size: " << objects.size() << std::endl;
    std::vector<cv::Point2f> positions;
    for (const auto& object : objects)
        positions.emplace_back(object.meanX, object.meanY);
    double sigmaX = -1.0;
    double sigmaY = -1.0;
    // The spread is judged once every pass has been taken.
    const bool statistics = pass >= passLimit - 1 && positions.size() >= 4;
    if (statistics) {
        cv::Mat mean, deviation;
        // The points are read as two channels, giving the population standard deviation of x and
        // of y separately.
        cv::meanStdDev(positions, mean, deviation);
        sigmaX = deviation.at<double>(0);
        sigmaY = deviation.at<double>(1);
        cDebug << "mean: " << mean << std::endl << "std dev " << deviation << std::endl;
        std::cout << "[" << sigmaX << ", " << sigmaY << "]" << std::endl;
    }
    // Each pass rewrites the entry, so only the last pass decides: deviations 0.05 and 0.08 give
    // true, and a pass that is not judged leaves false with X and Y at -1.
    entry["Error"] = statistics && sigmaX < stillLimit && sigmaY < stillLimit;
    entry["X"] = sigmaX;
    entry["Y"] = sigmaY;
}
