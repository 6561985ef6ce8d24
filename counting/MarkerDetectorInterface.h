#pragma once

#include <vector>

#include <opencv2/core.hpp>

class Rectifier;

// The calibration-board search the frame analyzer runs while marker
// detection mode is on. reset and detect run on the analysis worker under
// the analysis lock; getResult may be called from any thread (the web API,
// the overlay) and returns a copy taken under the detector's own lock.
class MarkerDetectorInterface {
public:
    // What the search found so far; lines, outline and zone in rectified pixels.
    struct Result {
        bool found = false;
        bool paused = false;
        float ceilingHeight = -1.0F;
        int remainingSeconds = 0;
        std::vector<cv::Point> inLine;
        std::vector<cv::Point> outLine;
        std::vector<cv::Point> detectionZone;
        std::vector<cv::Point> markerOutline;
    };

    virtual ~MarkerDetectorInterface() = default;

    virtual void reset() = 0;
    // One search step on the analysed side-by-side frame. The rectifier maps
    // raw points to rectified ones; null when the active counter has none.
    virtual void detect(const cv::Mat& frame, const Rectifier* rectifier) = 0;
    // The frame with the markers found on the last step drawn in (a copy;
    // the analysed frame is never drawn on). Empty before the first step.
    virtual cv::Mat getMarkedFrame() = 0;
    virtual void setPause(bool pause) = 0;
    virtual Result getResult() = 0;
};
