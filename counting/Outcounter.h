#pragma once

#include "counting/MultiClassLineCounter.h"

// The region's exit counter: events of forward crossings of its out-line,
// written with MetricID 2.
template <typename T>
class Outcounter : public MultiClassLineCounter<T> {
public:
    static constexpr int counterType = 2;
    static constexpr int metricId = 2;

    Outcounter(std::vector<T> outLine, std::vector<T> exclusionLine, std::vector<T> zone, std::vector<T> uTurnZone,
               bool xUTurn, bool exclusionCancelMode, int queueCounting, const std::string& regionName)
        : MultiClassLineCounter<T>(std::move(outLine), std::move(exclusionLine), std::move(zone), std::move(uTurnZone),
                                   xUTurn, exclusionCancelMode, queueCounting, counterType, metricId, regionName)
    {
    }
};
