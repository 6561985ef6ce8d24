/*
 * Measures the distance of two feature vectors as the sum of their absolute coordinate
 * differences.
 */
#pragma once

#include <algorithm>
#include <cmath>

#include "counting/IDistanceCalculator.h"

// Sum of the absolute coordinate differences.
class ManhattanDistance : public IDistanceCalculator {
public:
    double computeDistance(const std::vector<double>& a, const std::vector<double>& b) const override
    {
        // Unequal lengths compare only the shared prefix: {1,2,3} and {4,6} give 3 + 4 = 7.
        const std::size_t length = std::min(a.size(), b.size());
        double sum = 0.0;
        for (std::size_t i = 0; i < length; ++i)
            sum += std::fabs(a[i] - b[i]);
        return sum;
    }
};
