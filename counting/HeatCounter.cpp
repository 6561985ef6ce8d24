/*
 * Decides for each tracked step whether a person entered, stayed in or left the zone polygon, and
 * keeps the trigger's end time at its start plus the time spent inside. process reads the last two
 * path points, startOrResume and updateEndTime act on the trigger, and the event's enterClock and
 * dwellNanoseconds carry the time from one call to the next.
 */
#include "counting/HeatCounter.h"

#include <chrono>
#include <ctime>

#include <opencv2/imgproc.hpp>

#include "tracking/EventTriggerClassInterface.h"

namespace {

constexpr int initState = 0;
constexpr int confirmStartState = 2;
constexpr std::int64_t nanosecondsPerSecond = 1000000000;

std::int64_t systemNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// True only when every listed field is 0, which is taken as a start time that was never set.
bool neverSet(const std::tm& time)
{
    return time.tm_sec == 0 && time.tm_min == 0 && time.tm_hour == 0 && time.tm_mday == 0 && time.tm_mon == 0 &&
           time.tm_year == 0 && time.tm_wday == 0 && time.tm_yday == 0 && time.tm_isdst == 0;
}

}

HeatCounter::HeatCounter(std::vector<cv::Point> zone, const std::string& regionName)
    : HeatCounter(std::move(zone), regionName, systemNanoseconds)
{
}

HeatCounter::HeatCounter(std::vector<cv::Point> zone, const std::string& regionName, Clock clock)
    : MultiClassEventCounterInterface(counterType, metricId, regionName), zone(std::move(zone)),
      clock(std::move(clock))
{
}

bool HeatCounter::inside(const cv::Point& point) const
{
    if (zone.size() < 3)
        return false;
    return cv::pointPolygonTest(zone, cv::Point2f(static_cast<float>(point.x), static_cast<float>(point.y)), false) >=
           0.0;
}

void HeatCounter::startOrResume(EventTriggerClassInterface& trigger) const
{
    if (neverSet(trigger.getStartTime()))
        trigger.toTriggerStart();
    else
        trigger.changeState(confirmStartState);
}

void HeatCounter::updateEndTime(EventTriggerClassInterface& trigger, const tckCmn::People::CountingEvent& event,
                                std::int64_t now) const
{
    std::tm start = trigger.getStartTime();
    // Both conversions use local time, and each term is truncated on its own, so 2.7 s of finished
    // visits and 1.5 s of the current one add 3 s.
    const std::time_t startSeconds = std::mktime(&start);
    const std::time_t end = startSeconds + static_cast<std::time_t>(event.dwellNanoseconds / nanosecondsPerSecond) +
                            static_cast<std::time_t>((now - event.enterClock) / nanosecondsPerSecond);
    std::tm local{};
    localtime_r(&end, &local);
    trigger.setEndTime(local);
}

int HeatCounter::process(tckCmn::People* person, tckCmn::People::CountingEvent* event)
{
    if (person == nullptr || event == nullptr || !event->trigger)
        return 2;
    const auto& path = person->getPath();
    if (path.size() < 2)
        return 2;
    EventTriggerClassInterface& trigger = *event->trigger;
    const bool lastInside = inside(path.back().pixel);
    const bool prevInside = inside(path[path.size() - 2].pixel);

    // A path of exactly two points that ends inside counts as an entry even if it started inside;
    // a trigger still in its confirm state goes back to init before startOrResume.
    if (lastInside && (!prevInside || path.size() == 2)) {
        if (trigger.getCurrentState() == confirmStartState)
            trigger.toInit();
        startOrResume(trigger);
        event->enterClock = clock();
        updateEndTime(trigger, *event, event->enterClock);
        return 0;
    }
    if (lastInside && prevInside) {
        // A trigger back at init while the person is inside is started again, and the visit is
        // clocked from now.
        if (trigger.getCurrentState() == initState) {
            startOrResume(trigger);
            event->enterClock = clock();
        }
        updateEndTime(trigger, *event, clock());
        return 2;
    }
    if (path.size() > 2 && prevInside && !lastInside && trigger.getCurrentState() == confirmStartState) {
        const std::int64_t now = clock();
        updateEndTime(trigger, *event, now);
        // The visit's time joins the finished dwell only after the end time has been set from it.
        if (!neverSet(trigger.getStartTime()))
            event->dwellNanoseconds += now - event->enterClock;
        return 1;
    }
    return 2;
}
