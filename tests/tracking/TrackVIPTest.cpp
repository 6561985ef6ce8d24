/*
 * Checks the VIP tracker with the heat-tracker bed and a fake call board: customers in the zone
 * start calling, one alarm sounds, and button presses either answer it or announce staff. Presses
 * reach VipCallButton from the board or from another thread and are only applied to people on the
 * next frame. When deletable people are recorded, they write service rows into the bed's heat
 * sink, and that step is also checked as a table. The last tests cover presses after the tracker
 * is gone and boards that register no button.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/HeatTrackerBed.h"
#include "tests/support/WaitUntil.h"
#include "tracking/PeopleVIP.h"
#include "tracking/TrackVIP.h"
#include "tracking/VipCallButton.h"

namespace {

using testsupport::FakeCallBoard;
using tckPpl::PeopleVIP;
using tckPpl::TrackVIP;
using tckPpl::VipCallButton;

class TrackVIPTest : public ::testing::Test, protected testsupport::HeatTrackerBed {
protected:
    TrackVIPTest()
    {
        // A person counts as calling once its area time exceeds this 0.5 s, and only inside the 60
        // to 100 by 40 to 80 pixel zone set next.
        heat->frameCountedSeconds = 0.5F;
        heat->current.areaCountingZone = {{60, 40}, {100, 40}, {100, 80}, {60, 80}};
        heat->board = board;
    }
    ~TrackVIPTest() override
    {
        // Ends any alarm a test left sounding before the tracker is destroyed.
        board->finishAlarm();
        tracker.reset();
    }

    void build()
    {
        tracker = std::make_unique<TrackVIP>(environment, camera, files(), 0);
        tracker->refreshSetting();
    }

    // Every person of both lists.
    std::vector<PeopleVIP*> everybody()
    {
        std::vector<PeopleVIP*> all;
        // Probation people are included so that the calling rule is checked on people not yet
        // confirmed.
        for (auto* list : {&tracker->getPeople(), &tracker->getProbationPeople()})
            for (const auto& person : *list)
                all.push_back(&dynamic_cast<PeopleVIP&>(*person));
        return all;
    }

    std::shared_ptr<FakeCallBoard> board = std::make_shared<FakeCallBoard>();
    std::unique_ptr<TrackVIP> tracker;
};

// Customers in the zone call once past frameCounted; two callers sound one
// alarm; a press during the alarm stops it and serves the callers at the
// next frame; leaving, they write their service rows.
TEST_F(TrackVIPTest, CallersStartOneAlarmAndThePressServesThem)
{
    build();
    EXPECT_EQ(board->registrations, 1);
    const std::vector<tckCmn::humanPoint> two{floorPoint(0.0F, 0.0F), floorPoint(0.5F, 0.0F)};
    for (int i = 0; i < 16; ++i) {
        frame(*tracker, two);
        for (PeopleVIP* person : everybody())
            EXPECT_EQ(person->vipState == PeopleVIP::calling, person->areaTime > 0.5F) << "frame " << i;
    }
    ASSERT_EQ(tracker->getPeople().size(), 2U);
    // Two callers produce a single alarm, and the board reports it played once.
    ASSERT_TRUE(board->waitPlaying());
    EXPECT_TRUE(VipCallButton::isCallingStaff.load());
    EXPECT_EQ(board->played(), 1);
    EXPECT_EQ(everybody()[0]->id, 0) << "the VIP trackers number their people from 0";

    board->pressButton();
    EXPECT_EQ(board->blinks, 1);
    // The press clears the calling flag, possibly after a delay, so the test polls; the people
    // themselves still show calling until a frame runs.
    EXPECT_TRUE(testsupport::waitUntil([] { return !VipCallButton::isCallingStaff.load(); }));
    for (PeopleVIP* person : everybody())
        EXPECT_EQ(person->vipState, PeopleVIP::calling) << "answered on the analysis thread only";
    frame(*tracker, two);
    for (PeopleVIP* person : everybody()) {
        EXPECT_EQ(person->vipState, PeopleVIP::served);
        // Each waited at least the 0.5 s it took to start calling.
        EXPECT_GT(person->waitingTime, 0.5F);
    }
    for (int i = 0; i < 10; ++i)
        frame(*tracker, two);
    EXPECT_EQ(board->played(), 1) << "served people do not call again";

    for (int i = 0; i < 20; ++i)
        frame(*tracker, {});
    EXPECT_TRUE(tracker->getPeople().empty());
    ASSERT_EQ(heat->serveRows.size(), 2U);
    for (const auto& row : heat->serveRows) {
        EXPECT_GT(row.areaDwell, 2.0F);
        EXPECT_GT(row.waiting, 0.5F);
        EXPECT_LT(row.waiting, 1.2F);
        EXPECT_EQ(row.serving, 0.0F) << "no staff present";
    }
}

// A press while no alarm sounds announces staff: the next new person is
// staff; customers arriving while staff is present are served and their
// serving time grows only while staff is present.
TEST_F(TrackVIPTest, PressWithoutAlarmMakesTheNextNewPersonStaff)
{
    build();
    board->pressButton();
    // A press with no alarm records a 3 s red signal and waits for staff instead of answering
    // anyone.
    EXPECT_EQ(board->redSeconds, std::vector<int>{3});
    EXPECT_TRUE(VipCallButton::waitingForStaff.load());

    // Near the floor-space border a new person is tracked at once.
    const tckCmn::humanPoint staffAt = floorPoint(-1.8F, 0.0F);
    frame(*tracker, {staffAt});
    ASSERT_EQ(tracker->getPeople().size(), 1U);
    auto& staff = dynamic_cast<PeopleVIP&>(*tracker->getPeople()[0]);
    EXPECT_EQ(staff.vipState, PeopleVIP::staff);
    // The staff count is a static atomic that covers every PeopleVIP.
    EXPECT_EQ(PeopleVIP::numberOfStaff.load(), 1);
    EXPECT_FALSE(VipCallButton::waitingForStaff.load());

    const tckCmn::humanPoint customerAt = floorPoint(-1.8F, 1.0F);
    for (int i = 0; i < 20; ++i)
        frame(*tracker, {staffAt, customerAt});
    ASSERT_EQ(tracker->getPeople().size(), 2U);
    auto& customer = dynamic_cast<PeopleVIP&>(*tracker->getPeople()[1]);
    EXPECT_EQ(customer.vipState, PeopleVIP::served);
    // A customer arriving while staff is present skips calling and goes straight to served,
    // gaining serving time frame by frame.
    EXPECT_NEAR(customer.servingTime, 1.9F, 0.05F);

    // The staff member leaves; its record goes, and with it the staff count.
    for (int i = 0; i < 10; ++i)
        frame(*tracker, {customerAt});
    ASSERT_EQ(tracker->getPeople().size(), 1U);
    EXPECT_EQ(PeopleVIP::numberOfStaff.load(), 0);
    const float served = customer.servingTime;
    for (int i = 0; i < 5; ++i)
        frame(*tracker, {customerAt});
    // Once the staff record is gone, serving time stops growing but the served state is kept.
    EXPECT_EQ(customer.servingTime, served);
    EXPECT_EQ(customer.vipState, PeopleVIP::served);
    // Both positions are at x -1.8 on the floor, outside the zone, so nobody calls.
    EXPECT_EQ(board->played(), 0) << "outside the zone nobody calls";
}

TEST_F(TrackVIPTest, ServiceRowTable)
{
    struct Case {
        int state;
        float areaTime;
        bool row;
        float serving;
    };
    // The rows show that only calling or served people with some area time write a row; a caller
    // writes serving as -1, a served person its serving time, and a plain customer or staff member
    // writes nothing.
    const Case cases[] = {
        {PeopleVIP::customer, 3.0F, false, 0},
        {PeopleVIP::calling, 3.0F, true, -1.0F},
        {PeopleVIP::served, 3.0F, true, 4.0F},
        {PeopleVIP::staff, 3.0F, false, 0},
        {PeopleVIP::served, 0.0F, false, 0},
    };
    for (const Case& c : cases) {
        heat->serveRows.clear();
        PeopleVIP person(at(0, 0), 1);
        person.deletable = true;
        person.vipState = c.state;
        person.areaTime = c.areaTime;
        person.zoneDwell = 7.0F;
        person.waitingTime = 2.0F;
        person.servingTime = 4.0F;
        // deletable is set first because the rows come from a person that is being removed.
        person.recordHeatAction(*heat, 10.0, 1.0F);
        ASSERT_EQ(heat->serveRows.size(), c.row ? 1U : 0U) << c.state;
        if (c.row) {
            EXPECT_EQ(heat->serveRows[0].zoneDwell, 7.0F);
            EXPECT_EQ(heat->serveRows[0].areaDwell, c.areaTime);
            EXPECT_EQ(heat->serveRows[0].waiting, 2.0F);
            EXPECT_EQ(heat->serveRows[0].serving, c.serving);
        }
    }
}

// Presses from the interrupt thread while frames run, and after the tracker
// is gone: only handed over, never a touch of the people list.
TEST_F(TrackVIPTest, PressesFromAnotherThreadAreHandedToTheAnalysisThread)
{
    build();
    std::atomic<bool> stop{false};
    std::atomic<int> presses{0};
    // The thread keeps pressing through all the frames and after the tracker is destroyed,
    // covering both states.
    std::thread button([&] {
        while (!stop.load()) {
            board->pressButton();
            ++presses;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 30; ++i)
            frame(*tracker, {floorPoint(0.0F, 0.0F), floorPoint(0.5F, 0.3F), floorPoint(-1.8F, 0.5F)});
        for (int i = 0; i < 20; ++i)
            frame(*tracker, {});
    }
    // Destroying the tracker must clear the calling flag, and later presses must find nothing
    // bound.
    tracker.reset();
    EXPECT_FALSE(VipCallButton::isCallingStaff.load());
    const int before = presses.load();
    // The wait makes sure at least 20 more presses land while no tracker exists.
    EXPECT_TRUE(testsupport::waitUntil([&] { return presses.load() > before + 20; }));
    stop = true;
    button.join();
    // With nothing bound, no answers are handed over and the null tracker is not bound.
    EXPECT_EQ(VipCallButton::takeAnswers(nullptr), 0);
    EXPECT_FALSE(VipCallButton::isBound(nullptr));
    EXPECT_GT(presses.load(), 20);
}

TEST_F(TrackVIPTest, FirstBoardsHaveNoCallButton)
{
    // A board of this type registers no button, so a press binds to nobody, yet callers still set
    // off the alarm.
    board->type = tckPpl::StaffCallBoardInterface::v6Board;
    build();
    EXPECT_EQ(board->registrations, 0);
    VipCallButton::press();
    EXPECT_FALSE(VipCallButton::waitingForStaff.load()) << "nobody bound";
    // Callers still sound the alarm.
    for (int i = 0; i < 10; ++i)
        frame(*tracker, {floorPoint(0.0F, 0.0F)});
    EXPECT_TRUE(board->waitPlaying());

    board->finishAlarm();
    // Type 1 with no button accessory registers nothing either, but the new tracker is still bound
    // to VipCallButton.
    board->type = 1;
    board->button = false;
    auto second = std::make_unique<TrackVIP>(environment, camera, files(), 0);
    EXPECT_EQ(board->registrations, 0) << "no accessory, no button";
    EXPECT_TRUE(VipCallButton::isBound(second.get()));
}

}
