#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "detection/DepthMapAnalyzer.h"

class PinkPatch;

// Hourly check that the floor is seen well enough to count: in five sampling
// passes, one per minute, it keeps the points of the 3-D point image at floor
// level (less than 0.7 m above it) inside the tracking zone and checks that
// there are enough of them for the zone's area and enough, in balance, within
// 0.4 m in front of both the in line and the out line. Every failed pass is
// recorded with its figures and reason.
//
// The run's entry ("Time": local hour of construction, "Error": failed
// passes, "Try": one object per failed pass) is appended to the JSON log when
// the analyzer is destroyed; the log is replaced whole, and a log that is not
// a JSON array is started anew. Runs on the analysis worker only.
class FloorAnalyzer : public DepthMapAnalyzer {
public:
    struct FloorSpace {
        unsigned int existedCount = 0;
        std::vector<cv::Mat> regions;
        int inCounts[3] = {0, 0, 0};
        int outCounts[3] = {0, 0, 0};
        float classLimits[3] = {0.4F, 0.8F, 1.2F};

        void calculateFloorSpace(std::vector<cv::Point_<float>> inLine, std::vector<cv::Point_<float>> outLine);
        void printFloorInformation() const;
        // The first failed test's message ("" for a good pass); a failed pass
        // is recorded in the entry's "Try".
        std::string validationMessage(unsigned int area) const;
        bool validateFloorSpace(unsigned int area, nlohmann::json& entry) const;
        void parseIntoJsonLog(unsigned int area, const std::string& message, nlohmann::json& entry) const;
    };

    static constexpr int passLimit = 5;
    static constexpr float floorLevel = 0.7F;

    FloorAnalyzer(DetectionParams params, const PinkPatch* noise, std::string logPath, int hour);
    ~FloorAnalyzer() override;

    int getPassIndex() const { return passIndex; }
    bool gatherFloorSpace(cv::Mat pointImage);
    void threeDPointPreprocess(const cv::Mat& threeDPoint, cv::Mat& x, cv::Mat& y, cv::Mat& z) override;
    // The zone's area in pixels less the noise area.
    float calculateFloorSpaceArea() const;
    // The area of the noise mask's contours; a single contour counts as none.
    static unsigned int noiseArea(const cv::Mat& noiseMask);

    const nlohmann::json& getEntry() const { return entry; }
    unsigned int getFailedPasses() const { return failedPasses; }
    const std::string& getLogProblem() const { return logProblem; }

private:
    cv::Mat noiseMaskOf(const cv::Size& size) const;

    int passIndex = 0;
    std::string logPath;
    nlohmann::json entry;
    nlohmann::json log;
    std::string logProblem;
    unsigned int failedPasses = 0;
    const PinkPatch* noise;
};
