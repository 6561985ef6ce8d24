/*
 * Tests the queue event decision of the multi-class event counter and the per-person queue timer
 * that drives it. A table of cases hands checkQueueEvent a zone id, head timer, serve time and
 * leaving flag against a trigger put in a chosen state, then checks both the returned answer and
 * the trigger's new state. The timer tests step QueuePersonTimer frame by frame at 0.1 s, setting
 * its zone flags before each update, and read its zone, head, queue and serve timers.
 */
#include <gtest/gtest.h>

#include "counting/QueuePersonTimer.h"
#include "tests/support/TrackingFakes.h"
#include "tracking/EventTriggerClassInterface.h"
#include "tracking/MultiClassEventCounterInterface.h"
#include "tracking/People3d.h"

namespace {

// State codes compared with getCurrentState; no case uses code 4.
constexpr int initState = 0, triggerStart = 1, confirmStart = 2, triggerEnd = 3, killState = 5;

// Gives the path `points` entries, one pixel apart along x from (10, 10), so 6 points end at x 15;
// path length decides whether the timer consults the event counters.
std::shared_ptr<tckPpl::People3d> personWithPath(std::size_t points)
{
    auto person = std::make_shared<tckPpl::People3d>(tckCmn::humanPoint(10, 10), 1, nullptr);
    for (std::size_t i = 1; i < points; ++i)
        person->appendToPath(tckCmn::humanPoint(10 + static_cast<int>(i), 10));
    return person;
}

// Hand-driven triggers with a confirmation delay, so each requested
// transition stays visible until the clock is moved.
class QueueEventTest : public ::testing::Test {
protected:
    // A new trigger already sits in initState, so a state change is requested only for the other
    // codes.
    std::shared_ptr<EventTriggerClassInterface> trigger(int state)
    {
        auto made = std::make_shared<EventTriggerClassInterface>(services, 1.0F);
        if (state != initState)
            made->changeState(state);
        return made;
    }

    testsupport::ManualClock clock;
    std::shared_ptr<testsupport::RecordingEventServices> services =
        std::make_shared<testsupport::RecordingEventServices>(&clock);
};

// Across the table, answer 2 goes with rows that leave the trigger state unchanged, 0 with a start
// or end, and 1 with a reset to initState.
TEST_F(QueueEventTest, DecisionTable)
{
    struct Case {
        const char* name;
        int metric;
        int zoneId;  // the counter's region is 3
        int state;
        float headTimer, serveTime;
        bool leaving;
        int answer;
        int stateAfter;
    };
    // The head rows at 2.4 and 2.5 show that reaching the 2.5 threshold passed last to
    // checkQueueEvent is enough to start.
    const std::vector<Case> cases = {
        {"head reached in its own region starts", 4, 3, initState, 2.5F, 0.0F, false, 0, triggerStart},
        {"head reached without a zone waits", 4, 0, initState, 3.0F, 0.0F, false, 2, initState},
        {"head reached in another region kills", 4, 7, initState, 3.0F, 0.0F, false, 0, killState},
        {"head below the threshold: nothing", 4, 3, initState, 2.4F, 0.0F, false, 2, initState},
        {"confirmed head ends when leaving", 4, 3, confirmStart, 0.0F, 1.0F, true, 0, triggerEnd},
        {"confirmed head stays while present", 4, 3, confirmStart, 5.0F, 1.0F, false, 2, confirmStart},
        {"waiting starts with a zone and no serve time", 5, 7, initState, 0.0F, 0.0F, false, 0, triggerStart},
        {"no zone: no waiting", 5, 0, initState, 0.0F, 0.0F, false, 2, initState},
        {"served before: no new waiting", 5, 3, initState, 0.0F, 0.5F, false, 2, initState},
        {"waiting ends at the head of its region", 5, 3, confirmStart, 2.5F, 0.2F, false, 0, triggerEnd},
        {"waiting for another region is reset at the head", 5, 7, confirmStart, 2.5F, 0.2F, false, 1, initState},
        {"head reached before waiting was confirmed", 5, 3, triggerStart, 3.0F, 0.2F, false, 2, triggerStart},
        {"waiting ends when leaving its region", 5, 3, confirmStart, 0.0F, 0.2F, true, 0, triggerEnd},
        {"waiting elsewhere is reset when leaving", 5, 7, confirmStart, 0.0F, 0.2F, true, 1, initState},
        {"other event kinds are left alone", 1, 3, confirmStart, 3.0F, 1.0F, true, 2, confirmStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // By the case names, metric 4 rows test the head, metric 5 rows test waiting, and metric 1
        // is an unrelated kind the decision ignores.
        MultiClassEventCounterInterface counter(5, c.metric, "3");
        auto person = personWithPath(6);
        person->deletable = c.leaving;
        auto made = trigger(c.state);
        EXPECT_EQ(c.answer, counter.checkQueueEvent(c.zoneId, person.get(), made.get(), c.headTimer, c.serveTime, 2.5F));
        EXPECT_EQ(c.stateAfter, made->getCurrentState());
    }
    MultiClassEventCounterInterface counter(5, 4, "3");
    auto person = personWithPath(6);
    // With no trigger at all the answer is 2.
    EXPECT_EQ(2, counter.checkQueueEvent(3, person.get(), nullptr, 3.0F, 0.0F, 2.5F));
}

TEST_F(QueueEventTest, TimerAsksTheEventCountersOnceThePathIsLongEnough)
{
    // With 4 path points the waiting trigger stays in initState; with 5 it starts, so 5 points is
    // the first length that reaches the counters.
    for (const std::size_t points : {4U, 5U}) {
        auto person = personWithPath(points);
        auto waiting = trigger(initState);
        person->countingEvents.push_back({std::make_shared<MultiClassEventCounterInterface>(5, 5, "3"), waiting});
        QueuePersonTimer timer(person, 3, 2.5F);
        timer.setInZone(true);
        timer.update(5, 0.1F);
        EXPECT_EQ(points == 5 ? triggerStart : initState, waiting->getCurrentState()) << points << " points";
    }
}

// After 30 frames the zone timer is 3.0 s, and queue time counts only past 2.5 s, giving 0.5. The
// next 40 frames at the head give a head timer of 4.0 s, so serve time is 4.0 − 2.5 = 1.5, while
// the zone timer stops at 5.1.
TEST(QueuePersonTimerTest, TimersFollowTheFlags)
{
    auto person = personWithPath(6);
    QueuePersonTimer timer(person, 3, 2.5F);
    for (int frame = 0; frame < 30; ++frame) {
        timer.resetFlags();
        timer.setInZone(true);
        timer.update(5, 0.1F);
    }
    EXPECT_NEAR(3.0F, timer.getZoneTimer(), 1e-4F);
    EXPECT_NEAR(0.5F, timer.getQueueTime(), 1e-4F) << "waiting counts once the zone timer passed 2.5 s";
    EXPECT_FLOAT_EQ(0.0F, timer.getHeadTimer());
    for (int frame = 0; frame < 40; ++frame) {
        timer.resetFlags();
        timer.setInZone(true);
        timer.setInHeadZone(true);
        timer.update(5, 0.1F);
    }
    EXPECT_FLOAT_EQ(5.1F, timer.getZoneTimer()) << "held at its limit";
    EXPECT_NEAR(1.5F, timer.getServeTime(), 1e-4F) << "serving counts once the head timer passed 2.5 s";
    EXPECT_NEAR(0.5F, timer.getQueueTime(), 1e-4F) << "no waiting while at the head";

    // With zone id 0 only the head timer runs, up to the same 5.1 limit; queue and serve time stay
    // at zero even though resetFlags is never called.
    QueuePersonTimer noZone(person, 0, 2.5F);
    for (int frame = 0; frame < 60; ++frame) {
        noZone.setInZone(true);
        noZone.setInHeadZone(true);
        noZone.update(5, 0.1F);
    }
    EXPECT_FLOAT_EQ(5.1F, noZone.getHeadTimer());
    EXPECT_FLOAT_EQ(0.0F, noZone.getQueueTime());
    EXPECT_FLOAT_EQ(0.0F, noZone.getServeTime());

    // After 51 frames the zone timer reads 5.1, and only 0.1 of it counts as waiting, so the
    // exclusion threshold is 5 s.
    QueuePersonTimer excluded(person, 3, QueuePersonTimer::exclusionThreshold);
    for (int frame = 0; frame < 51; ++frame) {
        excluded.setInZone(true);
        excluded.update(5, 0.1F);
    }
    EXPECT_NEAR(0.1F, excluded.getQueueTime(), 1e-4F) << "behind the exclusion line waiting starts after 5 s";
}

// A missedFrames count of 1 still lets the timer grow; from 2 it holds in the zone and drops by
// one step outside it.
TEST(QueuePersonTimerTest, MissedFramesOnlyLetTimersShrinkOutsideTheZone)
{
    auto person = personWithPath(6);
    QueuePersonTimer timer(person, 3, 2.5F);
    for (int frame = 0; frame < 20; ++frame) {
        timer.setInZone(true);
        timer.update(5, 0.1F);
    }
    ASSERT_NEAR(2.0F, timer.getZoneTimer(), 1e-4F);
    person->missedFrames = 1;  // right after a match: still treated as seen
    timer.setInZone(true);
    timer.update(5, 0.1F);
    EXPECT_NEAR(2.1F, timer.getZoneTimer(), 1e-4F);
    person->missedFrames = 2;  // missed: in the zone the timer holds
    timer.setInZone(true);
    timer.update(5, 0.1F);
    EXPECT_NEAR(2.1F, timer.getZoneTimer(), 1e-4F);
    person->missedFrames = 3;  // missed outside the zone: it shrinks
    timer.resetFlags();
    timer.update(5, 0.1F);
    EXPECT_NEAR(2.0F, timer.getZoneTimer(), 1e-4F);
}

}
