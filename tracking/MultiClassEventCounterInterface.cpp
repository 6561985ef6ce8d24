#include "tracking/MultiClassEventCounterInterface.h"

#include <cctype>
#include <charconv>

MultiClassEventCounterInterface::MultiClassEventCounterInterface(int counterType, int metricId,
                                                                 const std::string& regionName)
    : MetricID(metricId), CounterType(counterType)
{
    if (const std::optional<int> id = parseRegionId(regionName)) {
        RegionID = *id;
        return;
    }
    // A name that only starts with a number: that number, when it fits.
    const auto first = regionName.find_first_not_of(" \t");
    if (first == std::string::npos)
        return;
    const char* begin = regionName.data() + first;
    const char* end = regionName.data() + regionName.size();
    int value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error == std::errc() && stop != begin && std::isdigit(static_cast<unsigned char>(*begin)))
        RegionID = value;
}

int MultiClassEventCounterInterface::process(const cv::Point&, const cv::Point&, EventTriggerClassInterface*)
{
    return 2;
}

int MultiClassEventCounterInterface::process(tckCmn::People*, tckCmn::People::CountingEvent*)
{
    return 2;
}

std::optional<int> MultiClassEventCounterInterface::parseRegionId(const std::string& name)
{
    const auto first = name.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::nullopt;
    const auto last = name.find_last_not_of(" \t");
    const char* begin = name.data() + first;
    const char* end = name.data() + last + 1;
    if (!std::isdigit(static_cast<unsigned char>(*begin)))
        return std::nullopt;
    int value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}
