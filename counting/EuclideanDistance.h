/*
 * Measures over the shared leading coordinates only, so extra coordinates of the longer vector are
 * ignored, and two empty vectors give 0.
 */
#pragma once

#include <algorithm>
#include <cmath>

#include "counting/IDistanceCalculator.h"

// Square root of the summed squared coordinate differences.
class EuclideanDistance : public IDistanceCalculator {
public:
    double computeDistance(const std::vector<double>& a, const std::vector<double>& b) const override
    {
        const std::size_t length = std::min(a.size(), b.size());
        double sum = 0.0;
        for (std::size_t i = 0; i < length; ++i)
            sum += (a[i] - b[i]) * (a[i] - b[i]);
        return std::sqrt(sum);
    }
};
