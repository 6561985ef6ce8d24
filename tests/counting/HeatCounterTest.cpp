#include <gtest/gtest.h>

#include <memory>

#include "counting/HeatCounter.h"
#include "tests/support/TrackingFakes.h"
#include "tracking/EventTriggerClassInterface.h"
#include "tracking/People3d.h"

namespace {

using testsupport::EventRow;
using testsupport::ManualClock;
using testsupport::RecordingEventServices;

constexpr int T0 = static_cast<int>(ManualClock::epoch);
const std::vector<cv::Point> zone{{20, 20}, {60, 20}, {60, 60}, {20, 60}};
const cv::Point in{40, 40};
const cv::Point out{80, 40};

// One person's dwell event, driven by a hand clock: the counter's clock and
// the trigger's wall clock are the same hand clock.
class Dwell {
public:
    Dwell()
        : services(std::make_shared<RecordingEventServices>(&clock)),
          counter(std::make_shared<HeatCounter>(zone, "6", [this] { return clock.elapsed() * 1000000; }))
    {
        tckCmn::People::CountingEvent event;
        event.counter = counter;
        event.trigger = std::make_shared<EventTriggerClassInterface>(services, 0.0F);
        person = std::make_shared<tckPpl::People3d>(tckCmn::humanPoint(out.x, out.y), 5, nullptr);
        person->countingEvents.push_back(std::move(event));
    }

    // One frame at the point, `ms` after the previous one; the step's result.
    int step(cv::Point at, std::int64_t ms)
    {
        clock.advance(ms);
        person->appendToPath(tckCmn::humanPoint(at.x, at.y));
        return counter->process(person.get(), &event());
    }
    // The track ends as the tracker ends it.
    void end()
    {
        event().trigger->toTriggerEnd();
        event().trigger->toConfirmEnd();
        person->saveEvent(event(), HeatCounter::metricId, counter->RegionID);
    }
    tckCmn::People::CountingEvent& event() { return person->countingEvents.front(); }

    ManualClock clock;
    std::shared_ptr<RecordingEventServices> services;
    std::shared_ptr<HeatCounter> counter;
    std::shared_ptr<tckPpl::People3d> person;
};

TEST(HeatCounterTest, VisitsAddUpToOneEvent)
{
    Dwell dwell;
    EXPECT_EQ(0, dwell.step(in, 0)) << "entered";
    EXPECT_EQ(2, dwell.step(in, 2500));
    EXPECT_EQ(1, dwell.step(out, 2500)) << "left after 5 s";
    EXPECT_EQ(2, dwell.step(out, 3000));
    EXPECT_EQ(0, dwell.step(in, 1000)) << "back in";
    dwell.step(in, 7000);
    EXPECT_EQ(1, dwell.step(out, 0)) << "left after 7 s";
    dwell.step(out, 4000);
    dwell.end();
    EXPECT_EQ((std::vector<EventRow>{{6, 3, 1, 11, 5, T0, T0 + 12}}), dwell.services->rows)
        << "one row from the first entry, 12 s long, whenever the track ends";
}

TEST(HeatCounterTest, FinishedVisitsAndTheCurrentOneAreTruncatedApart)
{
    Dwell dwell;
    dwell.step(in, 0);
    dwell.step(out, 1600);
    dwell.step(in, 1000);
    dwell.step(in, 1600);
    dwell.end();
    ASSERT_EQ(1U, dwell.services->rows.size());
    EXPECT_EQ(2, dwell.services->rows[0].end - dwell.services->rows[0].start) << "1.6 s + 1.6 s gives 2 s, not 3 s";
}

TEST(HeatCounterTest, StartsAndBorders)
{
    {
        // The track's first two points inside: the event starts on its second frame.
        Dwell dwell;
        dwell.person->getPath().front().pixel = in;
        dwell.clock.advance(3000);
        EXPECT_EQ(0, dwell.step(in, 0));
        EXPECT_EQ(2, dwell.event().trigger->getCurrentState());
    }
    {
        // A point on the border is inside.
        Dwell dwell;
        EXPECT_EQ(0, dwell.step({60, 40}, 0));
    }
    {
        // Never inside: no event, no row.
        Dwell dwell;
        dwell.step(out, 1000);
        dwell.step({90, 90}, 1000);
        dwell.end();
        EXPECT_EQ(0, dwell.event().trigger->getCurrentState());
        EXPECT_TRUE(dwell.services->rows.empty());
    }
}

}
