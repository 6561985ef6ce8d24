#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "tracking/TrackingInterface.h"

namespace sqlDatabase {
class ParamTable;
}

// Sorts tracked people into two height classes by the height at the point of
// their path nearest to the centre of the floor space, and writes the class
// into digit 3 of the combined type code: 3 up to 1.4 m, 5 above and for a
// height that is not a number.
//
// Runs on the analysis worker, once per frame after the staff exclusions.
class DemographicClassifier {
public:
    static constexpr float heightThreshold = 1.4F;

    // The centre of the scaled floor space's bounding rectangle.
    explicit DemographicClassifier(const sqlDatabase::ParamTable& params);
    explicit DemographicClassifier(const std::vector<cv::Point>& floorSpace);

    void process(const TrackingInterface::PeopleList& people);

    cv::Point getZoneCentre() const { return zoneCentre; }

private:
    cv::Point zoneCentre;
};
