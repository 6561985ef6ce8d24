#pragma once

#include "counting/MultiClassLineCounter.h"

// The region's entry counter: events of forward crossings of its in-line,
// written with MetricID 1.
template <typename T>
class Incounter : public MultiClassLineCounter<T> {
public:
    static constexpr int counterType = 1;
    static constexpr int metricId = 1;

    Incounter(std::vector<T> inLine, std::vector<T> exclusionLine, std::vector<T> zone, std::vector<T> uTurnZone,
              bool xUTurn, bool exclusionCancelMode, int queueCounting, const std::string& regionName)
        : MultiClassLineCounter<T>(std::move(inLine), std::move(exclusionLine), std::move(zone), std::move(uTurnZone),
                                   xUTurn, exclusionCancelMode, queueCounting, counterType, metricId, regionName)
    {
    }
};
