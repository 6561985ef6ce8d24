/*
 * Keeps a float mask of the working size that grow raises in small windows around detected points
 * and decay scales down, both only while the green-noise switch is on.
 */
#include "detection/GreenNoise.h"

#include <algorithm>

GreenNoise::GreenNoise(const sqlDatabase::ParamTableElement::GreenNoiseParam& param, float scale)
    : param(param), scale(scale), enabled(param.getGreenNoise()),
      mask(cv::Mat::zeros(static_cast<int>(120.0F * scale), static_cast<int>(160.0F * scale), CV_32FC1))
{
}

void GreenNoise::init()
{
    const bool wasEnabled = enabled;
    enabled = param.getGreenNoise();
    // Only an on-to-off change clears the mask, so switching back on starts from zero.
    if (wasEnabled && !enabled)
        mask.setTo(0.0F);
}

void GreenNoise::grow(const std::vector<tckCmn::humanPoint>& points)
{
    if (!enabled)
        return;
    const float growth = param.getGreenNoiseGrowthRate();
    // The window's far corner is exclusive and stops at the grid's last
    // column and row, all taken at the working scale.
    const int right = std::min(static_cast<int>(159.0F * scale), mask.cols);
    const int bottom = std::min(static_cast<int>(119.0F * scale), mask.rows);
    // At scale 1 a point at (1, 1) raises cells 0..2 in each direction, column 159 and row 119 are
    // never raised, and a point whose window lies outside the mask raises nothing.
    for (const tckCmn::humanPoint& point : points) {
        const int left = std::max(point.pixel.x - 2, 0);
        const int top = std::max(point.pixel.y - 2, 0);
        const int endX = std::min(point.pixel.x + 2, right);
        const int endY = std::min(point.pixel.y + 2, bottom);
        for (int y = top; y < endY; ++y) {
            float* row = mask.ptr<float>(y);
            // Only cells below 1.0 grow, so a value passes 1.0 by at most one step: 0.95 with
            // growth 0.1 becomes 1.05 and then grows no further.
            for (int x = left; x < endX; ++x)
                if (row[x] < 1.0F)
                    row[x] += growth;
        }
    }
}

void GreenNoise::decay()
{
    if (enabled)
        mask *= static_cast<double>(param.getGreenNoiseMaintainRate());
}
