/*
 * Checks the stay-people tracker against a scripted scene from the area-tracker bed: stay-time
 * exclusion, the staff exclusion button, missed-frame deletion and presses from another thread.
 * Each test builds a TrackStayPeople from the bed's environment and camera and calls
 * refreshSetting before feeding frames. Presses go through the static StaffExclusionButton and are
 * only acted on by the next frame. The bed's environment records blinks, red-signal seconds and
 * log lines for the expectations. Across the expectations a frame advances 0.1 s: frame 15 falls
 * at 1.4 s.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/AreaTrackerBed.h"
#include "tracking/PeopleAreaCounting.h"
#include "tracking/StaffExclusionButton.h"
#include "tracking/TrackStayPeople.h"

namespace {

using tckPpl::PeopleAreaCounting;
using tckPpl::StaffExclusionButton;
using tckPpl::TrackStayPeople;

// Re-exports the protected deletion check so the table test can call it on a lone person.
struct ExposedStayTracker : TrackStayPeople {
    using TrackStayPeople::TrackStayPeople;
    using TrackStayPeople::setDelectableBasedOnMissingDuration;
};

// Every person the stay tracker holds is expected to be a PeopleAreaCounting; the dynamic_cast
// throws std::bad_cast if one is not.
PeopleAreaCounting& record(const std::shared_ptr<tckCmn::People>& person)
{
    return dynamic_cast<PeopleAreaCounting&>(*person);
}

class TrackStayPeopleTest : public ::testing::Test, protected testsupport::AreaTrackerBed {
protected:
    // The zone is a rectangle in pixels, x 40 to 120 and y 30 to 90, so pixel x decides who is
    // inside.
    TrackStayPeopleTest() { environment->current.areaCountingZone = zone; }

    // The people's type codes in list order: PeopleTypeID x 100 + CombineObjectTypeID.
    static std::vector<int> types(TrackStayPeople& tracker)
    {
        std::vector<int> codes;
        for (const auto& person : tracker.getPeople())
            codes.push_back(record(person).PeopleTypeID * 100 + record(person).CombineObjectTypeID);
        return codes;
    }

    // Of the scene's pixels (20,60), (60,60) and (100,60), the first lies left of the zone and the
    // other two lie inside it.
    const std::vector<cv::Point> zone{{40, 30}, {120, 30}, {120, 90}, {40, 90}};
    // Two people standing in the zone, one outside it (near the floor-space border).
    const std::vector<tckCmn::humanPoint> scene{at(-1.2F, 0.0F, {20, 60}), at(-0.5F, 0.0F, {60, 60}),
                                                at(0.5F, 0.0F, {100, 60})};
};

TEST_F(TrackStayPeopleTest, LongStayIsExcludedAndTheMarkOutlastsLeaving)
{
    environment->current.stayExclusionTime = 60;
    TrackStayPeople tracker(environment, camera, 0);
    tracker.refreshSetting();
    const tckCmn::humanPoint inside = at(0.0F, 0.0F, {80, 60});
    frame(tracker, {inside});
    for (int k = 0; k < 598; ++k)
        frame(tracker, {inside});
    ASSERT_EQ(tracker.getPeople().size(), 1U);
    PeopleAreaCounting& person = record(tracker.getPeople()[0]);
    // The first frame creates the person, and the next 598 add 0.1 s each, giving 59.8 s, still
    // short of the 60 s exclusion time.
    EXPECT_NEAR(person.stayTime, 59.8F, 0.01F);
    EXPECT_FALSE(person.areaCounted);
    EXPECT_NE(person.color, (std::array<unsigned char, 3>{0, 0, 0}));

    for (int k = 0; k < 7; ++k) // 60.5 s of detected moves inside
        frame(tracker, {inside});
    // Passing the exclusion time sets areaCounted, turns the colour black and clears areaTime.
    EXPECT_TRUE(person.areaCounted);
    EXPECT_EQ(person.color, (std::array<unsigned char, 3>{0, 0, 0}));
    EXPECT_FLOAT_EQ(person.areaTime, 0.0F);

    const tckCmn::humanPoint outside = at(0.0F, 0.0F, {20, 60});
    for (int k = 0; k < 20; ++k)
        frame(tracker, {outside});
    // Outside the zone stay time runs down 0.1 s a frame, 60.5 minus 20 frames giving 58.5, yet
    // the exclusion mark stays set.
    EXPECT_NEAR(person.stayTime, 58.5F, 0.01F);
    EXPECT_TRUE(person.areaCounted);
}

TEST_F(TrackStayPeopleTest, EachPressDiscountsOnePersonInTheZone)
{
    TrackStayPeople tracker(environment, camera, 0);
    tracker.refreshSetting();
    for (int k = 0; k < 14; ++k) // the two in the zone leave probation after a second
        frame(tracker, scene);
    ASSERT_EQ(tracker.getPeople().size(), 3U);
    ASSERT_EQ(types(tracker), (std::vector<int>{111, 111, 111}));

    StaffExclusionButton::press();
    frame(tracker, scene);
    // The press skips list index 0, which is outside the zone, and discounts index 1, the first
    // in-zone person in list order.
    EXPECT_EQ(types(tracker), (std::vector<int>{111, 221, 111}));
    EXPECT_EQ(environment->blinks, 1);
    // A press that discounts someone records one red signal of 5 s.
    EXPECT_EQ(environment->redSeconds, (std::vector<int>{5}));
    EXPECT_EQ(tracker.getLastButtonPressTime(), testsupport::ManualClock::epoch + 1); // frame 15, at 1.4 s
    EXPECT_EQ(environment->staffButtonInfo.back(), "Staff exclusion button pressed");
    EXPECT_EQ(record(tracker.getPeople()[1]).color, (std::array<unsigned char, 3>{0, 0, 0}));

    // A person already discounted is skipped: the next press takes the next one.
    StaffExclusionButton::press();
    frame(tracker, scene);
    EXPECT_EQ(types(tracker), (std::vector<int>{111, 221, 221}));

    // Nobody left in the zone: logged and blinked, nobody discounted, and
    // the press is not kept for later.
    StaffExclusionButton::press();
    frame(tracker, scene);
    EXPECT_EQ(types(tracker), (std::vector<int>{111, 221, 221}));
    EXPECT_EQ(environment->blinks, 3);
    // The third press blinked but added no red signal, so blinks reach 3 while red signals stay at
    // 2.
    EXPECT_EQ(environment->redSeconds.size(), 2U);
    EXPECT_EQ(StaffExclusionButton::pendingPresses(), 0);
    frame(tracker, scene);
    // The extra frame checks that the empty press did not carry over into a later blink.
    EXPECT_EQ(environment->blinks, 3);
}

TEST_F(TrackStayPeopleTest, TwoPressesBetweenFramesDiscountTwoPeople)
{
    TrackStayPeople tracker(environment, camera, 0);
    tracker.refreshSetting();
    for (int k = 0; k < 14; ++k)
        frame(tracker, scene);
    StaffExclusionButton::press();
    StaffExclusionButton::press();
    frame(tracker, scene);
    // Both presses queued before a single frame are consumed by that frame, one person each.
    EXPECT_EQ(types(tracker), (std::vector<int>{111, 221, 221}));
}

TEST_F(TrackStayPeopleTest, WithoutAZoneStayTimeStaysZeroAndTheButtonUsesTheFloorSpace)
{
    // Two points do not form an area, so no zone applies: stay time stays 0 and the button can
    // pick a head at pixel x 20.
    environment->current.areaCountingZone = {{40, 30}, {120, 90}};
    TrackStayPeople tracker(environment, camera, 0);
    tracker.refreshSetting();
    const tckCmn::humanPoint head = at(-1.2F, 0.0F, {20, 60});
    for (int k = 0; k < 5; ++k)
        frame(tracker, {head});
    ASSERT_EQ(tracker.getPeople().size(), 1U);
    EXPECT_FLOAT_EQ(tracker.getPeople()[0]->stayTime, 0.0F);
    StaffExclusionButton::press();
    frame(tracker, {head});
    EXPECT_EQ(types(tracker), (std::vector<int>{221}));
}

TEST_F(TrackStayPeopleTest, DeletionWaitsEightMissedFramesAtStatusThree)
{
    struct Case {
        int status;
        int missed;
        bool held;
        bool deletable;
    };
    // As the rows show, status 3 turns deletable at 8 missed frames but not 7, status 4 at 10 but
    // not 9, and status 2 at 3 but not 2; the rows below a threshold also carry an edge hold.
    const Case cases[] = {
        {3, 7, true, false}, {3, 8, false, true}, {4, 10, false, true}, {4, 9, true, false},
        {2, 3, false, true}, {2, 2, true, false},
    };
    ExposedStayTracker tracker(environment, camera, 0);
    tracker.refreshSetting();
    for (const Case& c : cases) {
        // Built with no head counter, the person is checked on its own, outside the tracker's
        // lists.
        PeopleAreaCounting person(at(0.0F, 0.0F), 1, nullptr);
        person.status = c.status;
        person.missedFrames = c.missed;
        person.edgeHoldFrames = c.held ? 1 : 0;
        tracker.setDelectableBasedOnMissingDuration(person);
        EXPECT_EQ(person.deletable, c.deletable) << "status " << c.status << ", " << c.missed << " missed";
    }
}

// Presses arrive on another thread while frames run: each reaches the
// analysis side once, and only the analysis side touches the people.
TEST_F(TrackStayPeopleTest, PressesFromAnotherThreadWhileFramesRun)
{
    std::vector<tckCmn::humanPoint> crowd;
    for (int i = 0; i < 8; ++i)
        crowd.push_back(at(-0.7F + 0.2F * static_cast<float>(i), 0.0F, {50 + 8 * i, 60}));
    TrackStayPeople tracker(environment, camera, 0);
    tracker.refreshSetting();
    for (int k = 0; k < 14; ++k)
        frame(tracker, crowd);
    ASSERT_EQ(tracker.getPeople().size(), 8U);

    constexpr int presses = 6;
    std::atomic<bool> done{false};
    std::thread button([&done] {
        for (int i = 0; i < presses; ++i) {
            StaffExclusionButton::press();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        done.store(true);
    });
    int frames = 0;
    // Frames keep running until the thread has finished and no press is still pending, so every
    // press is consumed; the frame cap stops a hang.
    while (!done.load() || StaffExclusionButton::pendingPresses() > 0) {
        frame(tracker, crowd);
        ++frames;
        ASSERT_LT(frames, 100000);
    }
    button.join();
    int staff = 0;
    for (const auto& person : tracker.getPeople())
        staff += record(person).PeopleTypeID == 2 ? 1 : 0;
    // Six presses over eight people in the zone leave exactly six marked as staff, one per press.
    EXPECT_EQ(staff, presses);
    EXPECT_EQ(environment->blinks, presses);
}

}
