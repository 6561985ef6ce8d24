#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/TrackingFakes.h"
#include "tracking/EventTriggerClassInterface.h"

namespace {

using testsupport::EventRow;
using testsupport::ManualClock;
using testsupport::RecordingEventServices;

constexpr int T0 = static_cast<int>(ManualClock::epoch);

// Runs a script of space-separated steps on a trigger:
//   I S C E F   toInit, toTriggerStart, toConfirmStart, toTriggerEnd, toConfirmEnd
//   P<n>        process with MetricID n (type 1, combine 11, person 7, region 3)
//   W<ms>       let time pass
//   =<n>        set the state directly (changeState)
struct Harness {
    explicit Harness(float delay) : services(std::make_shared<RecordingEventServices>(&clock))
    {
        trigger = std::make_unique<EventTriggerClassInterface>(services, delay);
    }

    void run(const std::string& script)
    {
        std::istringstream steps(script);
        std::string step;
        while (steps >> step) {
            switch (step[0]) {
            case 'I': trigger->toInit(); break;
            case 'S': trigger->toTriggerStart(); break;
            case 'C': trigger->toConfirmStart(); break;
            case 'E': trigger->toTriggerEnd(); break;
            case 'F': trigger->toConfirmEnd(); break;
            case 'P': trigger->process(std::stoi(step.substr(1)), 1, 11, 7, 3); break;
            case 'W': clock.advance(std::stoll(step.substr(1))); break;
            case '=': trigger->changeState(std::stoi(step.substr(1))); break;
            default: FAIL() << "bad step " << step;
            }
        }
    }

    ManualClock clock;
    std::shared_ptr<RecordingEventServices> services;
    std::unique_ptr<EventTriggerClassInterface> trigger;
};

TEST(EventTriggerTest, TransitionTable)
{
    struct Case {
        float delay;
        const char* setup;   // brings the trigger into the state under test
        int setupState;
        const char* command; // then this, with time passing where it says
        int expected;
        std::size_t rows;
    };
    const Case cases[] = {
        // InitState, fresh and touched
        {1.0F, "", 0, "I", 5, 0},
        {0.0F, "", 0, "S", 2, 0},
        {1.0F, "", 0, "S", 1, 0},
        {1.0F, "", 0, "C E F P1", 0, 0},
        {1.0F, "S E", 0, "I", 0, 0},
        {1.0F, "S E", 0, "W5000", 0, 0}, // the cancelled confirmation never fires
        // TriggerStartState (waiting one second)
        {1.0F, "S", 1, "I", 0, 0},
        {1.0F, "S", 1, "C", 2, 0},
        {1.0F, "S", 1, "W999", 1, 0},
        {1.0F, "S", 1, "W1000", 2, 0},
        {1.0F, "S", 1, "E W3000", 0, 0},
        {1.0F, "S", 1, "S F P1", 1, 0},
        // ConfirmStartState
        {0.0F, "S", 2, "I", 0, 0},
        {0.0F, "S", 2, "E", 4, 0},
        {1.0F, "S W1000", 2, "E", 3, 0},
        {1.0F, "S W1000", 2, "S F P1", 2, 0},
        // TriggerEndState
        {1.0F, "S W1000 E", 3, "W1000", 4, 0},
        {1.0F, "S W1000 E", 3, "F", 4, 0},
        {1.0F, "S W1000 E", 3, "S", 2, 0},
        {1.0F, "S W1000 E", 3, "S W3000", 2, 0}, // end confirmation cancelled
        {1.0F, "S W1000 E", 3, "I E P1", 3, 0},
        // ConfirmEndState
        {0.0F, "S E", 4, "I S E F", 4, 0},
        {0.0F, "S E", 4, "P1", 0, 1},
        {0.0F, "S E", 4, "P2", 0, 1},
        {0.0F, "S E", 4, "P4", 5, 1},
        {0.0F, "S E", 4, "P5", 5, 1},
        {0.0F, "S E", 4, "P1 S E P1", 0, 2}, // counts the person again
        // KillState ignores everything
        {0.0F, "I", 5, "S E F P1 I W3000", 5, 0},
        {1.0F, "=5", 5, "S W3000", 5, 0},
        // changeState reaches any state directly
        {0.0F, "", 0, "=4 P1", 0, 1},
        {0.0F, "", 0, "=3", 3, 0},
    };
    for (const Case& c : cases) {
        Harness h(c.delay);
        h.run(c.setup);
        ASSERT_EQ(h.trigger->getCurrentState(), c.setupState) << c.setup;
        h.run(c.command);
        EXPECT_EQ(h.trigger->getCurrentState(), c.expected) << "delay " << c.delay << ": " << c.setup << " | " << c.command;
        EXPECT_EQ(h.services->rows.size(), c.rows) << "delay " << c.delay << ": " << c.setup << " | " << c.command;
    }
}

TEST(EventTriggerTest, WrittenEventCarriesConfirmedStartAndWriteTimeEnd)
{
    Harness h(1.0F);
    h.run("W2000 S W1000 W3000 E W1000 W500 P5");
    ASSERT_EQ(h.services->rows.size(), 1U);
    // start confirmed at 3 s, end taken when the event is written (7.5 s)
    EXPECT_EQ(h.services->rows[0], (EventRow{3, 5, 1, 11, 7, T0 + 3, T0 + 7}));
    EXPECT_EQ(h.trigger->getCurrentState(), 5);
    EXPECT_EQ(h.clock.pendingCalls(), 0U);
}

TEST(EventTriggerTest, DwellEventsAddInAndOutRowsFromFrameCounted)
{
    struct Case {
        bool heatDwell;
        int dwellSeconds;
        std::vector<EventRow> rows;
    };
    const std::vector<Case> cases = {
        {true, 5, {{3, 3, 1, 11, 7, T0, T0 + 5}, {3, 1, 1, 11, 7, T0, T0}, {3, 2, 1, 11, 7, T0 + 5, T0 + 5}}},
        {true, 4, {{3, 3, 1, 11, 7, T0, T0 + 4}}},
        {false, 50, {{3, 3, 1, 11, 7, T0, T0 + 50}}},
    };
    for (const Case& c : cases) {
        Harness h(0.0F);
        h.services->heatDwell = c.heatDwell;
        h.services->frameCountedSeconds = 5.9F; // whole seconds count
        h.run("S E");
        // The dwell counter sets the end itself; writing later must not move it.
        std::tm end = h.trigger->getStartTime();
        end.tm_sec += c.dwellSeconds;
        std::mktime(&end);
        h.trigger->setEndTime(end);
        h.run("W60000 P3");
        EXPECT_EQ(h.services->rows, c.rows) << c.dwellSeconds;
        EXPECT_EQ(h.trigger->getCurrentState(), 0);
    }
}

// Real timer threads: the confirmations arrive on their own, and a trigger
// destroyed while a confirmation is pending or running is left cleanly.
TEST(EventTriggerTest, RealTimerConfirmsAndStopsBeforeDestruction)
{
    auto services = std::make_shared<RecordingEventServices>();
    auto waitForState = [](EventTriggerClassInterface& trigger, int state) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (trigger.getCurrentState() != state && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return trigger.getCurrentState();
    };

    EventTriggerClassInterface trigger(services, 0.02F);
    trigger.toTriggerStart();
    EXPECT_EQ(waitForState(trigger, 2), 2);
    trigger.toTriggerEnd();
    EXPECT_EQ(waitForState(trigger, 4), 4);
    trigger.process(4, 1, 11, 9, 2);
    EXPECT_EQ(trigger.getCurrentState(), 5);
    ASSERT_EQ(services->rows.size(), 1U);
    EXPECT_EQ(services->rows[0].peopleId, 9);

    for (int i = 0; i < 50; ++i) {
        auto racing = std::make_unique<EventTriggerClassInterface>(services, 0.001F);
        racing->toTriggerStart();
        if (i % 2 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(900 + 10 * i));
        racing.reset();
    }
}

}
