/*
 * Holds a region counter's identity and decides the queue event for one person per call, moving
 * the trigger between states. The constructor takes the region id from the region name through
 * parseRegionId, and otherwise from a leading number. Both process forms do nothing by default.
 */
#include "tracking/MultiClassEventCounterInterface.h"

#include <cctype>
#include <charconv>

#include "tracking/EventTriggerClassInterface.h"

MultiClassEventCounterInterface::MultiClassEventCounterInterface(int counterType, int metricId,
                                                                 const std::string& regionName)
    : MetricID(metricId), CounterType(counterType)
{
    // A whole-number name such as " 7 " gives 7.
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
    // from_chars stops at the first non-digit, so "12 Entrance" gives 12; a number that does not
    // fit an int leaves RegionID at 0.
    const auto [stop, error] = std::from_chars(begin, end, value);
    // The digit check rejects a leading minus sign, which from_chars would otherwise accept.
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
    // A sign or any other non-digit start is rejected, so "-3" yields nothing.
    if (!std::isdigit(static_cast<unsigned char>(*begin)))
        return std::nullopt;
    int value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // Trailing text fails here: parsing "12a" stops before the end, so it yields nothing.
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

int MultiClassEventCounterInterface::checkQueueEvent(int zoneId, const tckCmn::People* person,
                                                     EventTriggerClassInterface* trigger, float headTimer,
                                                     float serveTime, float threshold) const
{
    // These match the state ids InitState 0 and KillState 5.
    constexpr int initState = 0;
    constexpr int confirmStartState = 2;
    constexpr int killState = 5;
    if (trigger == nullptr || person == nullptr)
        return 2;
    const int state = trigger->getCurrentState();
    // Example: MetricID 4, headTimer 5, threshold 3, state Init. This region starts the event,
    // zone 0 waits, and any other region kills it.
    if (MetricID == 4 && headTimer >= threshold && state == initState) {
        if (zoneId == RegionID) {
            trigger->toTriggerStart();
            return 0;
        }
        if (zoneId == 0)
            return 2;
        trigger->changeState(killState);
        return 0;
    }
    if (MetricID == 5) {
        // A person assigned to any zone who has no serve time yet starts the event.
        if (serveTime == 0.0F && zoneId != 0 && state == initState) {
            trigger->toTriggerStart();
            return 0;
        }
        if (headTimer >= threshold) {
            // At the head but not confirmed: this returns before the leave check below.
            if (state != confirmStartState)
                return 2;
            if (zoneId == RegionID) {
                trigger->toTriggerEnd();
                return 0;
            }
            trigger->toInit();
            return 1;
        }
    }
    // Reached only when no branch above returned. A confirmed event ends once the person is
    // deletable.
    if (!person->isDelectable() || state != confirmStartState)
        return 2;
    if (MetricID == 4) {
        trigger->toTriggerEnd();
        return 0;
    }
    if (MetricID == 5) {
        if (zoneId == RegionID) {
            trigger->toTriggerEnd();
            return 0;
        }
        trigger->toInit();
        return 1;
    }
    return 2;
}
