/*
 * Tests the legacy line-crossing counters. process compares a step from a previous point to a
 * current point against the counter's line segments. It returns 0 for a forward crossing, 1 for a
 * backward one and 2 for anything else. When an event trigger is given, a forward crossing moves
 * it to its start state and a backward one cancels it. crossInOutValidation is checked separately
 * for how its three flags decide on a crossing. Outcounter is checked to count its own reversed
 * line as an exit.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/Incounter.h"
#include "legacy/Outcounter.h"
#include "tests/support/TrackingFakes.h"
#include "tracking/EventTriggerClassInterface.h"

namespace {

using testsupport::ManualClock;
using testsupport::RecordingEventServices;

// The values getCurrentState returns for an idle and for a started trigger.
constexpr int initState = 0;
constexpr int triggerStartState = 1;

// A long confirmation delay on a clock that does not move: a started event
// stays in its trigger-start state, so each case sees what the counter did.
struct Trigger {
    Trigger() : services(std::make_shared<RecordingEventServices>(&clock))
    {
        trigger = std::make_unique<EventTriggerClassInterface>(services, 1000.0F);
    }
    ManualClock clock;
    std::shared_ptr<RecordingEventServices> services;
    std::unique_ptr<EventTriggerClassInterface> trigger;
};

// The region id "7" is passed as text, and init splits the line into segments before process can
// use them.
legacy::Incounter entryCounter(std::vector<cv::Point> line)
{
    legacy::Incounter counter(std::move(line), {}, true, {}, false, false, true, false, 0, "7");
    counter.init();
    return counter;
}

const std::vector<cv::Point> straight = {{0, 10}, {20, 10}};
// A peak: a step across both legs crosses one forward and the other backward.
const std::vector<cv::Point> bent = {{0, 0}, {10, 20}, {20, 0}};

}

TEST(EarlierIncounterTest, CrossingTable)
{
    struct Case {
        const char* what;
        std::vector<cv::Point> line;
        bool startedBefore;
        cv::Point previous;
        cv::Point current;
        int result;
        int state;
    };
    // On the straight line, moving from y 15 to y 5 crosses it forward. The point (-1, -1) stands
    // for no previous position. A line with fewer than two distinct points has no segments and
    // never counts.
    const Case cases[] = {
        {"forward crossing starts the event", straight, false, {5, 15}, {5, 5}, 0, triggerStartState},
        {"backward crossing cancels it", straight, true, {5, 5}, {5, 15}, 1, initState},
        {"a step that stays on one side does nothing", straight, true, {5, 15}, {5, 12}, 2, triggerStartState},
        // With integer division t = 5 / 4 becomes 1 and the step would count.
        {"a step ending short of the line does nothing", straight, false, {5, 15}, {5, 11}, 2, initState},
        {"a crossing at a fraction of the segment counts", straight, false, {3, 13}, {4, 8}, 0, triggerStartState},
        {"the step beside the line's end does nothing", straight, false, {25, 15}, {25, 5}, 2, initState},
        {"touching the line from the back side counts forward", straight, false, {5, 15}, {5, 10}, 0,
         triggerStartState},
        {"no previous point leaves the trigger alone", straight, true, {-1, -1}, {5, 5}, 2, triggerStartState},
        {"no previous point before any start", straight, false, {-1, -1}, {5, 5}, 2, initState},
        {"bent line crossed both ways starts and cancels", bent, false, {-5, 10}, {25, 10}, 2, initState},
        {"bent line crossed both ways the other way round", bent, false, {25, 10}, {-5, 10}, 2, initState},
        {"one point is no line", {{5, 10}}, false, {5, 15}, {5, 5}, 2, initState},
        {"two equal points are no line", {{5, 10}, {5, 10}}, false, {5, 15}, {5, 5}, 2, initState},
        {"no points", {}, false, {5, 15}, {5, 5}, 2, initState},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh trigger for each case keeps one case's state from leaking into the next.
        Trigger trigger;
        if (c.startedBefore)
            trigger.trigger->toTriggerStart();
        legacy::Incounter counter = entryCounter(c.line);
        EXPECT_EQ(c.result, counter.process(c.current, c.previous, trigger.trigger.get()));
        EXPECT_EQ(c.state, trigger.trigger->getCurrentState());
    }
}

// Without a trigger, process still returns the same codes, so a null trigger is accepted.
TEST(EarlierIncounterTest, WithoutATriggerOnlyTheResultIsGiven)
{
    legacy::Incounter counter = entryCounter(straight);
    EXPECT_EQ(0, counter.process({5, 5}, {5, 15}, nullptr));
    EXPECT_EQ(1, counter.process({5, 15}, {5, 5}, nullptr));
    EXPECT_EQ(2, counter.process({5, 12}, {5, 15}, nullptr));
    legacy::Incounter peak = entryCounter(bent);
    EXPECT_EQ(2, peak.process({25, 10}, {-5, 10}, nullptr));
}

TEST(EarlierIncounterTest, AcceptanceFlagsDecideOnAGeometricCrossing)
{
    const auto segments = legacy::Incounter::segmentsOf(straight);
    const cv::Point step(0, -10);
    const cv::Point start(5, 15);
    struct Case {
        bool zoneFlag, acceptFlag, blockFlag, accepted;
    };
    // Of the four flag combinations shown, only a false zone flag with both the accept and block
    // flags set rejects the crossing.
    for (const Case& c : {Case{true, true, true, true}, Case{false, false, true, true}, Case{false, true, false, true},
                          Case{false, true, true, false}}) {
        SCOPED_TRACE(::testing::Message() << c.zoneFlag << c.acceptFlag << c.blockFlag);
        EXPECT_EQ(c.accepted, legacy::Incounter::crossInOutValidation(segments, step, start, c.zoneFlag, c.acceptFlag,
                                                                      c.blockFlag));
    }
}

TEST(EarlierIncounterTest, OutcounterCountsItsOwnLineAsAnExit)
{
    // The region id "12" becomes RegionID 12. The exit counter reports metric 2 and counter type
    // 2, where the entry counter gives 1 and 0.
    legacy::Outcounter counter({{20, 10}, {0, 10}}, straight, true, {}, false, false, true, false, 0, "12");
    counter.init();
    EXPECT_EQ(2, counter.MetricID);
    EXPECT_EQ(2, counter.CounterType);
    EXPECT_EQ(12, counter.RegionID);
    Trigger trigger;
    // Its line runs the other way: moving down crosses it forward.
    EXPECT_EQ(0, counter.process({5, 15}, {5, 5}, trigger.trigger.get()));
    EXPECT_EQ(triggerStartState, trigger.trigger->getCurrentState());
    legacy::Incounter entry = entryCounter(straight);
    EXPECT_EQ(1, entry.MetricID);
    EXPECT_EQ(0, entry.CounterType);
}
