#pragma once

#include <functional>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

class TrackZoneEstimator;
namespace sqlDatabase {
class ParamTable;
}

// The automatic set-up estimations of the deep analyser: the tracking zone
// (through the track-zone estimator) and the mounting height (through the
// ceiling-height estimator), the latter also written to "CeilingHeight.xml"
// in the data folder (node "CeilingHeight", metres; -1 when there is no
// estimate). Both take the deep analyser's real-world point image.
//
// The file is replaced as a whole (temporary file and rename). Parameter
// writes go to the store at once; the refresh that brings them into the live
// set is handed to `requestRefresh`, which the deep analyser runs after the
// frame (a refresh inside the frame would wait on the frame's own read lock).
//
// Runs on the analysis worker only.
class DiagnosisCounter {
public:
    static constexpr const char* ceilingHeightFile = "CeilingHeight.xml";

    // dataFolder: a device path ending in '/'.
    DiagnosisCounter(sqlDatabase::ParamTable& params, std::string dataFolder, std::function<void()> requestRefresh);
    ~DiagnosisCounter();
    DiagnosisCounter(const DiagnosisCounter&) = delete;
    DiagnosisCounter& operator=(const DiagnosisCounter&) = delete;

    // The point image may be finer than the working image; the estimator
    // sees it at the working size. Returns the estimator's result.
    int autoGenerateTrackingZone(const cv::Mat& points);
    float autoGenerateCeilingHeight(const cv::Mat& points);

    const std::string& getDataFolder() const { return dataFolder; }
    TrackZoneEstimator& getTrackZoneEstimator() { return *trackZoneEstimator; }

private:
    sqlDatabase::ParamTable& params;
    std::unique_ptr<TrackZoneEstimator> trackZoneEstimator;
    std::string dataFolder;
};
