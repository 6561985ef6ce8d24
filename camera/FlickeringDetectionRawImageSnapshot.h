#pragma once

#include <opencv2/core.hpp>

#include "camera/DataCollectionEventCheckerInterface.h"

// One-shot: keeps the left image of two successive frames and writes them
// side by side (red and blue swapped) on the third run, then switches itself
// off. A switch-off in between keeps what was captured.
class FlickeringDetectionRawImageSnapshot : public DataCollectionEventCheckerInterface {
public:
    using DataCollectionEventCheckerInterface::DataCollectionEventCheckerInterface;
    void check(DataCollectionFrameData frameData) override;

private:
    int capturedCount = 0;
    cv::Mat firstImage;
    cv::Mat secondImage;
};
