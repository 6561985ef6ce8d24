#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "params/GreenNoiseParam.h"
#include "tracking/HumanPoint.h"

// A slowly fading memory of where the detector finds people. Every frame the
// counter raises the mask a little around each detected point (grow) and then
// lets the whole mask fade (decay); spots where detections keep appearing
// build up high values, places people only pass through fade back. The
// tracker reads the mask; nothing here decides about people.
//
// The mask is a 32-bit float image of the working size, zero at start; it is
// never saved. Threads: the counter's analysis worker only.
class GreenNoise {
public:
    // scale: the factor from the 160 x 120 grid to the working image.
    GreenNoise(const sqlDatabase::ParamTableElement::GreenNoiseParam& param, float scale);

    // Takes the switch; switching it off clears the mask.
    void init();
    // Adds the growth rate to the cells below 1.0 of the window
    // [x - 2, x + 2) x [y - 2, y + 2) of every point's pixel.
    void grow(const std::vector<tckCmn::humanPoint>& points);
    // Multiplies the mask by the maintain rate.
    void decay();

    const cv::Mat& getMask() const { return mask; }
    bool isEnabled() const { return enabled; }

private:
    const sqlDatabase::ParamTableElement::GreenNoiseParam& param;
    float scale;
    bool enabled;
    cv::Mat mask;
};
