#pragma once

#include <opencv2/core.hpp>

#include "counting/DataCollectionFrameData.h"

// What the frame analyzer drives of data collection once per analysed frame:
// the switch table re-read, the frame's images, the frame's values and the
// enabled snapshot checkers. Implemented by the data-collection manager with
// its image store; the analyzer calls it on the analysis worker only.
class DataCollectionInterface {
public:
    virtual ~DataCollectionInterface() = default;

    // Re-reads the switches when their refresh time has come.
    virtual void refreshTable() = 0;
    virtual bool isAnyCheckerEnabled() = 0;
    // The frame's images: raw side-by-side frame, rectified view, live view, depth view.
    virtual void pushImageSet(const cv::Mat& raw, const cv::Mat& rectified, const cv::Mat& liveView,
                              const cv::Mat& depthMap) = 0;
    virtual void setFrameData(const DataCollectionFrameData& data) = 0;
    // Runs every enabled checker once.
    virtual void process() = 0;
    // Resets the checkers whose switch went off.
    virtual void cleanUp() = 0;
};
