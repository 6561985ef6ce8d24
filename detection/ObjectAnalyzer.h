#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "detection/DepthMapAnalyzer.h"

class PinkPatch;

// Hourly check for raised objects that stand near the counting lines (a
// display or a box left within 0.6 m of the in or out line makes counting
// unreliable). Over five sampling passes, one per minute, it finds the
// raised blobs of the 3-D point image (higher than `threshold` above the
// floor, inside the detection zone, outside the learnt depth noise), keeps
// the largest qualifying one of each pass and measures how much their floor
// positions spread. An object that stays put (both standard deviations below
// 0.1 m over at least four positions) is an error.
//
// The run's entry ("Time": local hour of construction, "Error", "X", "Y")
// is appended to the JSON log when the analyzer is destroyed; the log is
// replaced whole, and a log that is not a JSON array is started anew.
// Runs on the analysis worker only.
class ObjectAnalyzer : public DepthMapAnalyzer {
public:
    struct threeDObject {
        cv::Mat points;
        cv::Size_<float> extent;
        unsigned int validCount = 0;
        float meanLineDistance = 0.0F;
        float distanceSum = 0.0F;
        float meanX = 0.0F;
        float meanY = 0.0F;

        bool calcaluteThreeDObject(std::vector<cv::Point_<float>> inLine, std::vector<cv::Point_<float>> outLine);
    };

    static constexpr int passLimit = 5;

    // noise: the deep analyser's depth-noise map (borrowed; may be null when
    // none is kept); logPath: resolved path of the JSON log; hour: the local
    // hour the run is logged under.
    ObjectAnalyzer(DetectionParams params, const PinkPatch* noise, std::string logPath, int hour);
    ~ObjectAnalyzer() override;

    int getPassIndex() const { return passIndex; }
    // One pass on a point image at the working size (modified in place:
    // points outside the object mask become zero). False once the passes are done.
    bool gatherThreeDObjects(cv::Mat pointImage);
    void threeDPointPreprocess(const cv::Mat& threeDPoint, cv::Mat& x, cv::Mat& y, cv::Mat& z) override;
    static void filterNotQualifyObjects(std::vector<threeDObject>& objects);
    void checkConsistencyLocation(int pass);

    const nlohmann::json& getEntry() const { return entry; }
    const std::vector<threeDObject>& getObjects() const { return objects; }
    // The problem met reading the log at construction ("" when none).
    const std::string& getLogProblem() const { return logProblem; }

private:
    int passIndex = 0;
    const PinkPatch* noise;
    std::string logPath;
    nlohmann::json entry;
    nlohmann::json log;
    std::string logProblem;
    std::vector<threeDObject> objects;
};
