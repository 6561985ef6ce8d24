/*
 * Runs the two automatic set-up estimates. The tracking zone comes from an owned track-zone
 * estimator, fed the point image at the scaled working size. The ceiling height comes from the
 * ceiling-height estimator; its value is logged and written to a file in the data folder.
 */
#include "counting/DiagnosisCounter.h"

#include <opencv2/imgproc.hpp>

#include "detection/TrackZoneEstimator.h"
#include "params/ParamTable.h"
#include "stereo/CeilingHeightEstimator.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/DurableFileWrite.h"

DiagnosisCounter::DiagnosisCounter(sqlDatabase::ParamTable& params, std::string dataFolder,
                                   std::function<void()> requestRefresh)
    : params(params),
      trackZoneEstimator(std::make_unique<TrackZoneEstimator>(params, dataFolder, std::move(requestRefresh))),
      dataFolder(std::move(dataFolder))
{
}

DiagnosisCounter::~DiagnosisCounter() = default;

int DiagnosisCounter::autoGenerateTrackingZone(const cv::Mat& points)
{
    // Mat assignment shares the pixel data; resize gives working its own buffer only when the
    // sizes differ. Nearest-neighbour interpolation keeps point values from being blended.
    cv::Mat working = points;
    const cv::Size size = params.getScaledSetting().getSize();
    if (!points.empty() && points.size() != size)
        cv::resize(points, working, size, 0, 0, cv::INTER_NEAREST);
    // init must come before estimateTrackZone so the estimator works on this image.
    trackZoneEstimator->init(working);
    return trackZoneEstimator->estimateTrackZone();
}

float DiagnosisCounter::autoGenerateCeilingHeight(const cv::Mat& points)
{
    const float height = static_cast<float>(ceilingHeightEstimator(points));
    cDebug << "Ceiling Height Estimate :" << height << std::endl;
    const std::string path = devicePath(dataFolder + ceilingHeightFile);
    const std::string problem =
        writeFileStorageDurably(path, [height](cv::FileStorage& storage) { storage << "CeilingHeight" << height; });
    // A failed write is only logged; the estimate is still returned to the caller.
    if (!problem.empty())
        cDebug << "Ceiling height not written to " << path << ": " << problem << std::endl;
    return height;
}
