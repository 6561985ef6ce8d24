/*
 * Tests the templated region line counters, each of which follows one line for one person's
 * counting event. Walk connects a counter, a trigger with a 0 s delay and a RecordingEventServices
 * to a People3d. It then feeds one path point per step while a ManualClock advances. The trigger's
 * state and the rows the services record show when an event starts, is confirmed and is saved. The
 * static segmentsOf and crossDirection are checked directly, followed by in- and out-counters,
 * zone parity, u-turn zones, the exclusion line, floor positions and a person of the wrong class.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "counting/Incounter.h"
#include "counting/Outcounter.h"
#include "tests/support/TrackingFakes.h"
#include "tracking/EventTriggerClassInterface.h"
#include "tracking/People3d.h"
#include "util/Debug.h"

namespace {

using testsupport::EventRow;
using testsupport::ManualClock;
using testsupport::RecordingEventServices;
using Pixels = std::vector<cv::Point>;
using Counter = MultiClassLineCounter<cv::Point>;

// Clock start in the seconds that rows store: the row made on a walk's third point carries T0 + 3.
constexpr int T0 = static_cast<int>(ManualClock::epoch);

// One person walking a pixel path through one region counter, one frame per
// point, its event's trigger with the tracker's delay of 0 s; `end()` closes
// the track as the tracker does.
class Walk {
public:
    // The counter is initialised here, so tests need no separate init. The person starts at (-100,
    // -100) but its path is cleared, so the first walked point is the first point of the path. The
    // 9 passed to People3d reappears as the fifth field of every expected row.
    explicit Walk(std::shared_ptr<MultiClassEventCounterInterface> counter, short type = 1, int combine = 11)
        : services(std::make_shared<RecordingEventServices>(&clock))
    {
        counter->init();
        tckCmn::People::CountingEvent event;
        event.counter = std::move(counter);
        event.trigger = std::make_shared<EventTriggerClassInterface>(services, 0.0F);
        person = std::make_shared<tckPpl::People3d>(tckCmn::humanPoint(-100, -100), 9, nullptr);
        person->getPath().clear();
        person->PeopleTypeID = type;
        person->CombineObjectTypeID = combine;
        person->countingEvents.push_back(std::move(event));
    }

    // Appends the point and hands the step to the counter; the result of each step.
    std::vector<int> walk(const Pixels& points, cv::Point2f floor = {0.0F, 0.0F})
    {
        std::vector<int> results;
        for (const cv::Point& p : points) {
            tckCmn::humanPoint point(p.x, p.y);
            point.position = floor;
            person->getPath().push_back(point);
            // The clock advances before the counter runs, so the n-th point of a Walk is processed
            // at T0 + n.
            clock.advance(1000);
            results.push_back(event().counter->process(person.get(), &event()));
        }
        return results;
    }
    void end()
    {
        // end mirrors the tracker closing a track: trigger end, then confirmation, then saveEvent
        // with the counter's metric and region. An event left open is saved this way, while a
        // cancelled one leaves no row.
        event().trigger->toTriggerEnd();
        event().trigger->toConfirmEnd();
        person->saveEvent(event(), event().counter->MetricID, event().counter->RegionID);
    }
    tckCmn::People::CountingEvent& event() { return person->countingEvents.front(); }
    int state() { return event().trigger->getCurrentState(); }

    ManualClock clock;
    std::shared_ptr<RecordingEventServices> services;
    std::shared_ptr<tckPpl::People3d> person;
};

std::shared_ptr<Incounter<cv::Point>> inCounter(Pixels line, Pixels zone = {}, Pixels uTurn = {}, Pixels exclusion = {})
{
    // The last argument becomes the first field of every saved row: 4 here, 12 for the
    // out-counter.
    return std::make_shared<Incounter<cv::Point>>(line, exclusion, zone, uTurn, false, false, 0, "4");
}

// A horizontal line at y = 50 drawn from right to left: its normal (0, 100)
// points down the image, so walking down (+y) crosses it forward.
const Pixels downLine{{100, 50}, {0, 50}};

TEST(MultiClassLineCounterTest, CrossingOfAStep)
{
    // downLine's direction is (-100, 0) and its normal is (0, 100). A step in +y therefore crosses
    // forward (1), and a step in -y crosses backward (2).
    const auto segments = Counter::segmentsOf({{100, 50}, {0, 50}});
    const auto bent = Counter::segmentsOf({{0, 50}, {50, 50}, {50, 100}});
    const auto vee = Counter::segmentsOf({{0, 0}, {50, 50}, {100, 0}});
    struct Case {
        const char* what;
        cv::Point prev, last;
        const std::vector<Counter::Segment>* line;
        int expected;
    } cases[] = {
        {"forward", {40, 40}, {40, 60}, &segments, 1},
        {"backward", {40, 60}, {40, 40}, &segments, 2},
        {"starting on the line is not a crossing", {40, 50}, {40, 60}, &segments, 0},
        {"ending on the line is one", {40, 40}, {40, 50}, &segments, 1},
        {"through the segment's first point is not", {100, 40}, {100, 60}, &segments, 0},
        {"through its last point is", {0, 40}, {0, 60}, &segments, 1},
        {"beside the line", {140, 40}, {140, 60}, &segments, 0},
        {"along the line", {10, 50}, {60, 50}, &segments, 0},
        {"zigzag over a bent line, forward then backward", {0, 25}, {100, 25}, &vee, 0},
        {"through the bent line's corner counts once", {40, 40}, {60, 60}, &bent, 2},
    };
    // Unlike LineCounter's segments, these are half-open. A step through a segment's first point,
    // or starting on the line, is not a crossing, while ending on it or passing its last point is.
    // The flat step over the vee crosses one leg each way and gives 0, and the corner of the bent
    // line counts once.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Counter::crossDirection(c.prev, c.last, *c.line)) << c.what;
    EXPECT_TRUE(Counter::segmentsOf({{3, 3}}).empty()) << "one point gives no segment";
}

TEST(MultiClassLineCounterTest, ForwardCrossingStartsAndEndsTheEventInOneFrame)
{
    Walk walk(inCounter(downLine));
    // The step onto (40, 60) both starts and confirms the event in one call, as the state of 4
    // afterwards shows.
    EXPECT_EQ((std::vector<int>{2, 2, 0}), walk.walk({{40, 30}, {40, 40}, {40, 60}}));
    EXPECT_EQ(4, walk.state()) << "confirmed end, with the confirmation delay of 0 s";
    EXPECT_TRUE(walk.services->rows.empty()) << "saved on the person's next frame";
    walk.walk({{40, 70}});
    EXPECT_EQ(0, walk.state());
    // The row is written on the next step, at T0 + 4, which is also its end. The start, T0 + 3, is
    // the crossing frame.
    EXPECT_EQ((std::vector<EventRow>{{4, 1, 1, 11, 9, T0 + 3, T0 + 4}}), walk.services->rows);

    // Backward over the line: nothing; forward again: a second event.
    walk.walk({{40, 40}, {40, 60}, {40, 70}});
    ASSERT_EQ(2U, walk.services->rows.size());
    // The second forward crossing is the walk's sixth point, (40, 60), so the row starts at T0 +
    // 6.
    EXPECT_EQ(T0 + 6, walk.services->rows[1].start);
}

TEST(MultiClassLineCounterTest, InAndOutCountersFireForTheSameDirectionOfTheirOwnLine)
{
    // Same downLine as the in-counter: an Outcounter also fires in its own line's forward
    // direction. Its row's second field is 2 where the in-counter's is 1.
    auto out = std::make_shared<Outcounter<cv::Point>>(downLine, Pixels{}, Pixels{}, Pixels{}, false, false, 0, "12");
    Walk walk(out);
    walk.walk({{40, 30}, {40, 60}});
    walk.end();
    // end() does not advance the clock, so start and end are both T0 + 2.
    EXPECT_EQ((std::vector<EventRow>{{12, 2, 1, 11, 9, T0 + 2, T0 + 2}}), walk.services->rows);
    EXPECT_EQ(2, out->CounterType);
}

TEST(MultiClassLineCounterTest, ZoneParityDecidesNotPresence)
{
    // Zone around the line; the track starts inside it.
    const Pixels zone{{0, 20}, {100, 20}, {100, 80}, {0, 80}};
    // Starting inside the zone counts as even parity, so the crossing waits. Stepping out to (40,
    // 90) makes the parity odd and releases it, while entering from (40, 10) makes it odd before
    // the line is reached.
    Walk inside(inCounter(downLine, zone));
    inside.walk({{40, 30}, {40, 40}, {40, 60}});
    EXPECT_EQ(0, inside.state()) << "started inside: even parity, the crossing waits";
    inside.walk({{40, 90}});
    EXPECT_EQ(4, inside.state()) << "leaving makes the parity odd: the waiting crossing counts";
    inside.end();
    EXPECT_EQ(1U, inside.services->rows.size());

    Walk outside(inCounter(downLine, zone));
    outside.walk({{40, 10}, {40, 30}, {40, 60}});
    EXPECT_EQ(4, outside.state()) << "came in over the boundary: counted on the crossing";
}

TEST(MultiClassLineCounterTest, UTurnZoneKeepsTheEventOpen)
{
    // The u-turn zone spans rows 45 to 75 around the line. A crossing at (40, 60) therefore starts
    // an event that stays open while the person is inside.
    const Pixels uTurn{{0, 45}, {100, 45}, {100, 75}, {0, 75}};
    {
        Walk walk(inCounter(downLine, {}, uTurn));
        walk.walk({{40, 30}, {40, 40}, {40, 60}});
        EXPECT_EQ(2, walk.state()) << "started, still in the u-turn zone";
        EXPECT_TRUE(walk.event().inUTurnZone);
        // Stepping back over the line while still inside cancels the open event, so no row is ever
        // saved.
        EXPECT_EQ((std::vector<int>{1}), walk.walk({{40, 40}})) << "back over the line: cancelled";
        walk.walk({{40, 30}});
        walk.end();
        EXPECT_TRUE(walk.services->rows.empty());
    }
    {
        Walk walk(inCounter(downLine, {}, uTurn));
        walk.walk({{40, 40}, {40, 60}, {40, 70}});
        EXPECT_EQ(2, walk.state());
        walk.walk({{40, 90}});
        EXPECT_EQ(4, walk.state()) << "ended on the frame it left the u-turn zone";
        walk.walk({{40, 95}});
        // The start, T0 + 2, is the crossing frame. The end, T0 + 5, is the step after the one
        // that left the zone, when the row was saved.
        EXPECT_EQ((std::vector<EventRow>{{4, 1, 1, 11, 9, T0 + 2, T0 + 5}}), walk.services->rows);
    }
    {
        // Gone while inside the u-turn zone: the tracker's end saves it.
        Walk walk(inCounter(downLine, {}, uTurn));
        walk.walk({{40, 40}, {40, 60}});
        walk.end();
        EXPECT_EQ(1U, walk.services->rows.size());
    }
}

TEST(MultiClassLineCounterTest, ExclusionLineSavesEveryLaterRowAsStaffAndKeepsThePersonsType)
{
    const Pixels exclusion{{50, 0}, {50, 100}};
    // A noise person (type 0) that crossed the exclusion line.
    Walk walk(inCounter(downLine, {}, {}, exclusion), 0, 10);
    // The first step, from (60, 30) to (40, 30), crosses the vertical exclusion line at x = 50
    // before the down-line is reached.
    walk.walk({{60, 30}, {40, 30}, {40, 60}, {40, 70}});
    ASSERT_EQ(1U, walk.services->rows.size());
    // The row carries the staff types 2 and 20, while the person keeps 0 and 10.
    EXPECT_EQ(2, walk.services->rows[0].peopleTypeId);
    EXPECT_EQ(20, walk.services->rows[0].combineObjectTypeId);
    EXPECT_EQ(0, walk.person->PeopleTypeID) << "a noise person stays noise";
    EXPECT_EQ(10, walk.person->CombineObjectTypeID);
    EXPECT_TRUE(walk.event().saveAsStaff) << "the mark stays for the person's later rows";

    // The same person crosses again without touching the exclusion line: staff still.
    walk.walk({{40, 40}, {40, 60}, {40, 70}});
    ASSERT_EQ(2U, walk.services->rows.size());
    EXPECT_EQ(2, walk.services->rows[1].peopleTypeId);
    EXPECT_EQ(20, walk.services->rows[1].combineObjectTypeId);
    EXPECT_EQ(0, walk.person->PeopleTypeID);
}

TEST(MultiClassLineCounterTest, FloorCountersUseFloorPositions)
{
    // A floor line at y = 1 m; the pixels stay put while the floor position crosses.
    auto floor = std::make_shared<Incounter<cv::Point2f>>(std::vector<cv::Point2f>{{2.0F, 1.0F}, {-2.0F, 1.0F}},
                                                          std::vector<cv::Point2f>{}, std::vector<cv::Point2f>{},
                                                          std::vector<cv::Point2f>{}, false, false, 0, "5");
    Walk walk(floor);
    walk.walk({{40, 30}}, {0.0F, 0.5F});
    walk.walk({{40, 30}}, {0.0F, 1.5F});
    EXPECT_EQ(4, walk.state());

    Walk pixels(inCounter(downLine));
    pixels.walk({{40, 30}}, {0.0F, 0.5F});
    pixels.walk({{40, 60}}, {0.0F, 0.5F});
    EXPECT_EQ(4, pixels.state()) << "pixel counters ignore the floor position";
}

TEST(MultiClassLineCounterTest, APersonWithoutTypesIsReportedAndNotSaved)
{
    auto counter = inCounter(downLine);
    counter->init();
    auto services = std::make_shared<RecordingEventServices>();
    // A plain People rather than a People3d: the counter's downcast fails and the exception is
    // logged, so no row is saved. The first call still brings the trigger to state 4.
    tckCmn::People person(tckCmn::humanPoint(40, 30));
    tckCmn::People::CountingEvent event;
    event.counter = counter;
    event.trigger = std::make_shared<EventTriggerClassInterface>(services, 0.0F);
    person.appendToPath(tckCmn::humanPoint(40, 60));
    std::ostringstream console;
    Debug::getInstance().setOutputForTesting(&console, true);
    counter->process(&person, &event);
    EXPECT_EQ(4, event.trigger->getCurrentState());
    EXPECT_NO_THROW(counter->process(&person, &event));
    Debug::getInstance().setOutputForTesting(nullptr, false);
    EXPECT_NE(std::string::npos,
              console.str().find("Exception caught: People pointer downcasting failed in line counter!"));
    EXPECT_TRUE(services->rows.empty());
}

}
