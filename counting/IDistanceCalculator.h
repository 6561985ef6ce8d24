#pragma once

#include <vector>

// The distance of two points given as coordinate lists. Coordinates are
// compared up to the shorter list's length; an empty list is 0 away from
// everything.
class IDistanceCalculator {
public:
    virtual ~IDistanceCalculator() = default;
    virtual double computeDistance(const std::vector<double>& a, const std::vector<double>& b) const = 0;
};
