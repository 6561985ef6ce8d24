#pragma once

#include <cstdint>
#include <deque>
#include <list>

#include <opencv2/core.hpp>

#include "tracking/People.h"

namespace tckCmn {

// Staff-tag evidence of one person, filled by the staff-tag classifier under
// the person's mutex; present only until the classifier has decided.
class People::StaffExclusion {
public:
    // One frame's image crops of the person at a floor position.
    struct FrameAnalyze {
        cv::Point2f position;
        std::list<cv::Mat> patches;
    };

    explicit StaffExclusion(std::uint16_t tagThreshold = 0) : tagThreshold(tagThreshold) {}

    void insertFrame(const cv::Point2f& position, const std::list<cv::Mat>& patches);
    // Appends x² + y² of the floor position.
    void insertDistance(const cv::Point2f& position);
    void insertDetection(float decision);
    // True while nothing was measured, or when the newest distance exceeds the oldest by more than 0.2.
    bool checkAwayFromCamera() const;

    bool staffFlag = true;
    bool isStaff = false;
    std::uint16_t tagThreshold;
    std::deque<float> distances;
    std::list<float> detections;
    int detectionBufferSize = 10;
    int distanceBufferSize = 5;
    int frameBufferSize = 100;
    std::list<FrameAnalyze> frames;
};

}
