#pragma once

#include <vector>

#include <opencv2/core.hpp>

// What the background front end reads of the live settings, on every use:
// the operating-hour learning speed and the parameters of the background
// model, the counting mode and the scaled floor space.
class BackgroundSettingsInterface {
public:
    virtual ~BackgroundSettingsInterface() = default;

    // 0 outside operating hours, 1 inside, 2 in the first or last hour of a range.
    virtual int isOperating() const = 0;
    virtual int getBackgroundEnable() const = 0;
    virtual int getBackgroundType() const = 0;
    virtual int getDetectionMode() const = 0;
    virtual int getQueueCounting() const = 0;
    virtual bool getEnvironmentChangeDetection() const = 0;
    // The floor-space polygon in working-image pixels.
    virtual std::vector<cv::Point> getScaledFloorSpace() const = 0;
    // The scaled block-matching window (odd, 5..255).
    virtual int getScaledSADWindow() const = 0;
};
