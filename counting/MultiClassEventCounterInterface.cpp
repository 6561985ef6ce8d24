/*
 * Sets a counter's metric, type and region number; both default process overloads do nothing and
 * return 2.
 */
#include "counting/MultiClassEventCounterInterface.h"

#include <cctype>

MultiClassEventCounterInterface::MultiClassEventCounterInterface(int counterType, int metricId,
                                                                 const std::string& regionName)
    : MetricID(metricId), CounterType(counterType)
{
    // RegionID is the name's leading digits ("12a" gives 12, none gives 0); reading stops past
    // 100000000 so it fits an int.
    long long value = 0;
    for (char c : regionName) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || value > 100000000)
            break;
        value = value * 10 + (c - '0');
    }
    RegionID = static_cast<int>(value);
}

int MultiClassEventCounterInterface::process(const cv::Point&, const cv::Point&, EventTriggerClassInterface*)
{
    return 2;
}

int MultiClassEventCounterInterface::process(tckCmn::People*, tckCmn::People::CountingEvent*)
{
    return 2;
}
