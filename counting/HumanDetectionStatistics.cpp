/*
 * Counts detections and finished tracks into per-frame blocks of category by counter and rolls
 * them into five-minute rows. countingResultOf derives a track's counting code, countTrackedPeople
 * counts each finished track once through the counted set, and logHumanDetection adds the frame
 * block to the period block on every call. Within a frame it must therefore run after the counting
 * calls and before clearFrame.
 */
#include "counting/HumanDetectionStatistics.h"

#include "storage/HumanDetectLogTable.h"
#include "tracking/EventTriggerClassInterface.h"
#include "tracking/MultiClassEventCounterInterface.h"
#include "tracking/People3d.h"

namespace {

constexpr int countedIn = 1;
constexpr int countedOut = 2;
constexpr int countedBoth = 3;
constexpr int notCounted = 5;
constexpr int forwardCrossing = 7;
constexpr int entryMetric = 1;
constexpr int exitMetric = 2;

// Rounds down to a multiple of 300 s: 1000 becomes 900.
std::time_t periodStart(std::time_t time)
{
    return time - time % HumanDetectionStatistics::logPeriodSeconds;
}

}

HumanDetectionStatistics::HumanDetectionStatistics(std::time_t start) : lastLogTime(periodStart(start)) {}

int HumanDetectionStatistics::countingResultOf(const tckCmn::People& person)
{
    const int own = person.areaCountState;
    if (own == countedIn || own == countedOut || own == countedBoth || own == notCounted)
        return own;
    // The per-region counters keep their verdict in the person's events.
    bool crossed = false;
    bool entered = false;
    bool left = false;
    for (const auto& event : person.countingEvents) {
        if (!event.counter)
            continue;
        const int state = event.trigger ? event.trigger->getCurrentState() : 0;
        // An event counts as forward when its crossing code is 7 or its trigger is in states 1 to
        // 4; any nonzero crossing still marks the person as crossed, which gives 5 when no forward
        // entry or exit event is found.
        const bool forward = event.crossing == forwardCrossing || (state >= 1 && state <= 4);
        if (event.crossing != 0 || forward)
            crossed = true;
        if (!forward)
            continue;
        if (event.counter->MetricID == entryMetric)
            entered = true;
        else if (event.counter->MetricID == exitMetric)
            left = true;
    }
    if (entered && left)
        return countedBoth;
    if (entered)
        return countedIn;
    if (left)
        return countedOut;
    return crossed ? notCounted : 0;
}

void HumanDetectionStatistics::countDetections(const std::vector<tckCmn::humanPoint>& detections)
{
    for (const auto& detection : detections) {
        if (!detection.classified)
            ++frame[unclassified][HumanDetectionStatistics::detections];
        else if (detection.humanScore * 100.0F >= humanPercentage)
            ++frame[human][HumanDetectionStatistics::detections];
        else
            ++frame[nonHuman][HumanDetectionStatistics::detections];
    }
}

void HumanDetectionStatistics::countTrackedPeople(const TrackingInterface::PeopleList& persons)
{
    std::set<const tckCmn::People*> stillListed;
    for (const auto& entry : persons) {
        auto* person = dynamic_cast<tckPpl::People3d*>(entry.get());
        if (person == nullptr || !person->deletable)
            continue;
        const int result = countingResultOf(*person);
        if (result == 0)
            continue;
        stillListed.insert(person);
        // Only people kept in this call's set stay remembered; those gone from the list drop out
        // with the swap, so the set never holds more entries than the list.
        if (counted.count(person) != 0)
            continue;
        const float percentage = person->getPercentageOfHumanCounter();
        const Category category = percentage <= 0.0F                ? unclassified
                                  : percentage >= humanPercentage ? human
                                                                  : nonHuman;
        const bool isIn = result == countedIn || result == countedBoth;
        const bool isOut = result == countedOut || result == countedBoth;
        if (isIn)
            ++frame[category][in];
        if (isOut)
            ++frame[category][out];
        // A track counted both ways adds to in and to out; one with result 5 adds to no.
        if (!isIn && !isOut)
            ++frame[category][no];
    }
    counted.swap(stillListed);
}

bool HumanDetectionStatistics::logHumanDetection(std::time_t now, sqlDatabase::HumanDetectLogTable* table)
{
    for (std::size_t c = 0; c < period.size(); ++c)
        for (std::size_t k = 0; k < period[c].size(); ++k)
            period[c][k] += frame[c][k];
    // A row is due only after more than 300 s: with lastLogTime 900, now 1200 waits, and now 1201
    // writes a row stamped 1200.
    if (lastLogTime + logPeriodSeconds >= now)
        return false;
    const std::time_t stamp = periodStart(now);
    if (table != nullptr)
        table->insert(static_cast<long>(stamp), period[human][in], period[nonHuman][in], period[human][out],
                      period[nonHuman][out], period[human][no], period[nonHuman][no], period[unclassified][in],
                      period[unclassified][out], period[unclassified][no]);
    period = Block{};
    lastLogTime = stamp;
    return true;
}
