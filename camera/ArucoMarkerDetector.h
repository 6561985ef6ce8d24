#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>

#include "counting/MarkerDetectorInterface.h"

class ParamHandler;

// Finds marker 45 of the 4 x 4 calibration board in the central part of the
// left image and derives from it the mounting height (from the marker's
// apparent area, per lens), a counting line through the marker centre along
// its x axis (in line, and the same line reversed as out line) and a
// detection zone in the middle of the left image. Results are published from
// the fifth sighting after a reset and follow the board on every further
// sighting. The search gives up 30 s after its first step (steady clock) and
// switches marker-detection mode off.
//
// Threads: reset and detect on the analysis worker; getResult, setPause and
// getMarkedFrame from any thread (the results are copied under a lock).
class ArucoMarkerDetector : public MarkerDetectorInterface {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int timeoutSeconds = 30;
    static constexpr int markerId = 45;
    static constexpr std::size_t sightingsKept = 4;

    explicit ArucoMarkerDetector(ParamHandler& handler, Clock clock = nullptr);

    void reset() override;
    void detect(const cv::Mat& frame, const Rectifier* rectifier) override;
    cv::Mat getMarkedFrame() override;
    void setPause(bool pause) override;
    Result getResult() override;

    bool isFound();
    float getCeilingHeight();
    std::vector<cv::Point> getInLine();
    std::vector<cv::Point> getOutLine();
    // Whole seconds left before the time-out; negative once it has passed.
    int getRemainingTime();

    // The mounting height for a marker area (pixels) and lens (camera degree);
    // 0 for a lens without a table. Two decimals.
    static float heightFromArea(double area, int cameraDegree);

private:
    std::chrono::steady_clock::time_point now() const { return clock ? clock() : std::chrono::steady_clock::now(); }
    int remainingLocked() const;
    cv::Point toRectified(cv::Point2f rawPoint) const;
    void publish(const std::vector<cv::Point2f>& corners, const cv::Rect& window);

    ParamHandler& paramHandler;
    Clock clock;
    cv::Ptr<cv::aruco::DetectorParameters> detectorParameters;
    cv::Ptr<cv::aruco::Dictionary> dictionary;

    mutable std::mutex lock;
    bool found = false;
    bool paused = false;
    float ceilingHeight = -1.0F;
    std::vector<cv::Point> detectionZone;
    std::vector<cv::Point> markerOutline;
    std::vector<cv::Point> inLine;
    std::vector<cv::Point> outLine;
    std::chrono::steady_clock::time_point startTime{};
    bool started = false;
    cv::Mat markedFrame;

    // Analysis worker only.
    std::vector<std::vector<cv::Point2f>> detections;
    cv::Mat leftIntrinsic, leftDistortion, leftRrect, leftIntrinsicRect;
    bool missingRectifierReported = false;
};
