#pragma once

#include "legacy/Incounter.h"

namespace legacy {

// The earlier release's exit counter of a region: the entry counter's rule
// on the region's out-line, with its own counter type and metric.
class Outcounter : public Incounter {
public:
    static constexpr int counterType = 2;
    static constexpr int metricId = 2;

    Outcounter(std::vector<cv::Point> outLine, std::vector<cv::Point> second, bool zoneFlag,
               std::vector<cv::Point> polygon, bool a, bool b, bool c, bool d, int countingMode,
               const std::string& regionName)
        : Incounter(counterType, metricId, std::move(outLine), std::move(second), zoneFlag, std::move(polygon), a, b,
                    countingMode, regionName)
    {
    }
};

}
