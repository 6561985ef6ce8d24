#include <gtest/gtest.h>

#include "tests/support/HeatTrackerBed.h"
#include "tests/support/WaitUntil.h"
#include "tracking/PeopleMultiHeatWithVIP.h"
#include "tracking/PeopleMultipleHeat.h"
#include "tracking/TrackMultiHeatWithVIP.h"
#include "tracking/TrackMultipleHeat.h"
#include "tracking/VipCallButton.h"

namespace {

using tckPpl::PeopleMultiHeatWithVIP;
using tckPpl::PeopleMultipleHeat;
using tckPpl::PeopleVIP;
using tckPpl::TrackMultiHeatWithVIP;
using tckPpl::TrackMultipleHeat;

class TrackMultipleHeatTest : public ::testing::Test, protected testsupport::HeatTrackerBed {
protected:
    TrackMultipleHeatTest()
    {
        // Two tags: around pixel (80, 60) (floor 0, 0) and around (120, 60) (floor 2, 0).
        heat->tags = {{"A", {{70, 50}, {90, 50}, {90, 70}, {70, 70}}}, {"B", {{110, 50}, {130, 50}, {130, 70}, {110, 70}}}};
    }

    template <typename Tracker>
    std::unique_ptr<Tracker> build()
    {
        auto tracker = std::make_unique<Tracker>(environment, camera, files(), 0);
        tracker->refreshSetting();
        return tracker;
    }
};

TEST_F(TrackMultipleHeatTest, DwellGrowsOnlyOverConsecutiveFramesInsideAZone)
{
    struct Case {
        const char* name;
        std::vector<int> frames; // 1 inside, 0 outside, -1 missed
        float dwell;
    };
    const Case cases[] = {
        {"one frame inside", {1}, 0.0F},
        {"ten frames inside", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0.9F},
        {"a step outside breaks the run", {1, 1, 1, 0, 1, 1}, 0.3F},
        {"a missed frame breaks the run", {1, 1, 1, -1, 1, 1}, 0.3F},
    };
    const std::vector<std::string> names{"A", "B"};
    for (const Case& c : cases) {
        PeopleMultipleHeat person(names, at(0, 0), 0);
        for (int f : c.frames)
            person.countZoneDwell(names, {f == 1, false}, 0.1F, f >= 0);
        EXPECT_NEAR(person.dwellTimes[0], c.dwell, 1e-5) << c.name;
        EXPECT_EQ(person.dwellTimes[1], 0.0F) << c.name;
    }
}

TEST_F(TrackMultipleHeatTest, DwellTextIsCompactJsonWithWholeSeconds)
{
    PeopleMultipleHeat person({"A", "shelf \"7\" 'x'"}, at(0, 0), 0);
    person.dwellTimes = {12.99F, 0.4F};
    EXPECT_EQ(person.dwellText(),
              R"([{"DwellTime":12.0,"Serial":"A"},{"DwellTime":0.0,"Serial":"shelf \"7\" 'x'"}])");
    PeopleMultipleHeat none({}, at(0, 0), 0);
    EXPECT_EQ(none.dwellText(), "[]");
}

// A person who stands in tag A, then leaves: one HeatMapESL row once its
// status reached 3; a brief visitor (status 2) writes none.
TEST_F(TrackMultipleHeatTest, LeavingPersonWritesItsDwellTimes)
{
    auto tracker = build<TrackMultipleHeat>();
    ASSERT_EQ(tracker->getZones().size(), 2U);
    EXPECT_EQ(tracker->checkWithinMultipleZone(nullptr), (std::vector<bool>{false, false}));
    for (int i = 0; i < 25; ++i)
        frame(*tracker, {floorPoint(0.0F, 0.0F)});
    for (int i = 0; i < 15; ++i)
        frame(*tracker, {});
    ASSERT_EQ(heat->tagRows.size(), 1U);
    EXPECT_EQ(heat->tagRows[0].text, R"([{"DwellTime":2.0,"Serial":"A"},{"DwellTime":0.0,"Serial":"B"}])");
    EXPECT_EQ(heat->tagRows[0].trackedTime, 2.0F);

    heat->tagRows.clear();
    for (int i = 0; i < 18; ++i)
        frame(*tracker, {floorPoint(2.0F, 0.0F)});
    for (int i = 0; i < 15; ++i)
        frame(*tracker, {});
    EXPECT_TRUE(heat->tagRows.empty()) << "status 2 when deleted";
}

// After the tag list changes, a person's times stay with their own zone
// names: no time moves to another tag, and new people get the new list.
TEST_F(TrackMultipleHeatTest, TagListChangeKeepsDwellTimesWithTheirNames)
{
    auto tracker = build<TrackMultipleHeat>();
    for (int i = 0; i < 11; ++i)
        frame(*tracker, {floorPoint(0.0F, 0.0F)});
    // Tag B goes; a new tag C comes first in the list and covers A's place too.
    heat->tags = {{"C", {{60, 40}, {100, 40}, {100, 80}, {60, 80}}}, {"A", heat->tags[0].polygon}};
    tracker->refreshSetting();
    for (int i = 0; i < 10; ++i)
        frame(*tracker, {floorPoint(0.0F, 0.0F), floorPoint(-1.8F, 0.0F)});
    std::vector<PeopleMultipleHeat*> persons;
    for (auto* list : {&tracker->getPeople(), &tracker->getProbationPeople()})
        for (const auto& person : *list)
            persons.push_back(&dynamic_cast<PeopleMultipleHeat&>(*person));
    ASSERT_EQ(persons.size(), 2U);
    PeopleMultipleHeat* first = persons[0]->id == 0 ? persons[0] : persons[1];
    PeopleMultipleHeat* second = first == persons[0] ? persons[1] : persons[0];
    EXPECT_EQ(first->zoneNames, (std::vector<std::string>{"A", "B"}));
    EXPECT_NEAR(first->dwellTimes[0], 1.9F, 1e-4); // 20 moves after the creating frame
    EXPECT_EQ(first->dwellTimes[1], 0.0F);
    EXPECT_EQ(second->zoneNames, (std::vector<std::string>{"C", "A"}));
}

// The combined tracker: a customer standing in a tag zone inside the area
// calls for staff and gains tag dwell; leaving, it writes both rows.
TEST_F(TrackMultipleHeatTest, CombinedTrackerCallsAndWritesBothRows)
{
    auto board = std::make_shared<testsupport::FakeCallBoard>();
    heat->board = board;
    heat->frameCountedSeconds = 1.0F;
    heat->current.areaCountingZone = {{60, 40}, {100, 40}, {100, 80}, {60, 80}};
    auto tracker = build<TrackMultiHeatWithVIP>();
    for (int i = 0; i < 25; ++i)
        frame(*tracker, {floorPoint(0.0F, 0.0F)});
    ASSERT_TRUE(board->waitPlaying());
    ASSERT_EQ(tracker->getPeople().size(), 1U);
    auto& customer = dynamic_cast<PeopleMultiHeatWithVIP&>(*tracker->getPeople()[0]);
    EXPECT_EQ(customer.vipState, PeopleVIP::calling);
    EXPECT_GT(customer.waitingTime, 1.0F);
    EXPECT_GT(customer.dwellTimes[0], 2.0F);
    board->finishAlarm();
    for (int i = 0; i < 15; ++i)
        frame(*tracker, {});
    ASSERT_EQ(heat->tagRows.size(), 1U);
    EXPECT_EQ(heat->tagRows[0].text, R"([{"DwellTime":2.0,"Serial":"A"},{"DwellTime":0.0,"Serial":"B"}])");
    ASSERT_EQ(heat->serveRows.size(), 1U);
    EXPECT_EQ(heat->serveRows[0].serving, -1.0F);
    EXPECT_GT(heat->serveRows[0].waiting, 1.0F);
    EXPECT_EQ(heat->heatRows.size(), 2U);

    // A press with no call pending makes the next new person staff. The
    // customer may have called again in its last frames after the first
    // alarm ended: end any alarm still playing until no call is pending.
    EXPECT_TRUE(testsupport::waitUntil([&board] {
        board->finishAlarm();
        return !tckPpl::VipCallButton::isCallingStaff.load();
    }));
    board->pressButton();
    frame(*tracker, {floorPoint(-1.8F, 0.0F)});
    ASSERT_EQ(tracker->getPeople().size(), 1U);
    EXPECT_EQ(dynamic_cast<PeopleVIP&>(*tracker->getPeople()[0]).vipState, PeopleVIP::staff);
    tracker.reset();
    EXPECT_EQ(PeopleVIP::numberOfStaff.load(), 0);
}

}
