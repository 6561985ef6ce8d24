/*
 * Tests GroupCountingCounter with walkers whose floor tracks are built by hand. Each GroupScene
 * frame advances the manual clock by 100 ms, moves every walker one step and appends a path point.
 * It then calls process on all current walkers. Walkers close together and moving alike are
 * grouped only after an entry time, and a lone walker stays ungrouped. When the last member of a
 * group, or a lone walker, leaves with a confirmed event, one row is written to the recording
 * services. That row has metric 101 and a PeopleID equal to the number of people. The static
 * paceOf and directionOf are checked on pixel paths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "counting/GroupCountingCounter.h"
#include "tests/support/TrackingFakes.h"
#include "tracking/EventTriggerClassInterface.h"
#include "tracking/People3d.h"

namespace {

using testsupport::ManualClock;
using testsupport::RecordingEventServices;
using People = std::vector<std::shared_ptr<tckCmn::People>>;

// 0.1 s per frame, matching the clock's 100 ms step.
constexpr float dt = 0.1F;
// Pixel = 200 + metres × 40, so (0, 0) m is pixel (200, 200) and 0.5 m is 20 px.
constexpr float pixelsPerMetre = 40.0F;

// Synthetic tracks on the floor: each walker moves at a constant velocity
// (m/s), one path point per frame, its pixel 40 px per metre. Every walker
// carries one entry event (MetricID 1, region 7) with its own trigger.
class GroupScene {
public:
    struct Walker {
        std::shared_ptr<tckPpl::People3d> person;
        cv::Point2f at;
        cv::Point2f velocity;
    };

    GroupScene()
        : services(std::make_shared<RecordingEventServices>(&clock)),
          counter(services, [this](const std::string& message) { reports.push_back(message); }),
          entries(std::make_shared<MultiClassEventCounterInterface>(1, 1, "7"))
    {
        // The fourth value is the entry time, which the EntryTimesAboveThreeSecondsAreReachable
        // test raises to 4 s.
        counter.setThresholds(5.0F, 30.0F, 1.0F, 0.25F, 0.5F);
    }

    Walker& add(cv::Point2f at, cv::Point2f velocity)
    {
        // ids count up from 1 in the order walkers are added; groups() lists these ids.
        auto person = std::make_shared<tckPpl::People3d>(point(at), ++ids, nullptr);
        tckCmn::People::CountingEvent event;
        event.counter = entries;
        event.trigger = std::make_shared<EventTriggerClassInterface>(services, 0.0F);
        person->countingEvents.push_back(std::move(event));
        walkers.push_back({person, at, velocity});
        return walkers.back();
    }

    static tckCmn::humanPoint point(cv::Point2f at)
    {
        tckCmn::humanPoint p(static_cast<int>(std::lround(200.0F + at.x * pixelsPerMetre)),
                             static_cast<int>(std::lround(200.0F + at.y * pixelsPerMetre)));
        // The pixel is rounded, while position keeps the exact floor metres.
        p.position = at;
        return p;
    }

    // One frame: every walker steps, then the counter runs on everyone.
    void frame()
    {
        clock.advance(100);
        People people;
        for (Walker& walker : walkers) {
            walker.at += walker.velocity * dt;
            walker.person->appendToPath(point(walker.at));
            people.push_back(walker.person);
        }
        counter.process(people, dt);
    }
    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            frame();
    }

    // The walker crosses the entry line in this frame and its track ends: its
    // event is confirmed and about to be saved; the tracker drops it after.
    void leave(std::size_t index)
    {
        // Start then end marks the walker's event as confirmed before the frame in which the
        // counter sees it leave.
        auto& trigger = *walkers[index].person->countingEvents.front().trigger;
        trigger.toTriggerStart();
        trigger.toTriggerEnd();
        walkers[index].person->deletable = true;
        frame();
        // Erasing shifts the rest down, so repeated leave(0) calls remove walkers in the order
        // they were added.
        walkers.erase(walkers.begin() + static_cast<std::ptrdiff_t>(index));
    }

    // The ids of the people in each current group.
    std::vector<std::vector<int>> groups() const
    {
        std::vector<std::vector<int>> result;
        for (const auto& group : counter.getGroups()) {
            result.emplace_back();
            for (const auto& member : group->members)
                result.back().push_back(member->person->id);
        }
        return result;
    }

    ManualClock clock;
    std::shared_ptr<RecordingEventServices> services;
    GroupCountingCounter counter;
    std::shared_ptr<MultiClassEventCounterInterface> entries;
    std::vector<Walker> walkers;
    std::vector<std::string> reports;
    int ids = 0;
};

// The two 0.5 m apart group after 6 frames but not after 3. The third walker, coming the other
// way, stays out: it is the root's one member. After 46 frames (4.6 s) the member timer rests at
// its 3.0 s cap.
TEST(GroupCountingCounterTest, SideBySideWalkersGroupAndAnOppositeWalkerDoesNot)
{
    GroupScene scene;
    scene.add({0.0F, 0.0F}, {1.0F, 0.0F});
    scene.add({0.0F, 0.5F}, {1.0F, 0.0F});
    scene.frames(3);
    EXPECT_EQ(0, scene.counter.getGroupCount()) << "not before the entry time";
    scene.frames(3);
    EXPECT_EQ((std::vector<std::vector<int>>{{1, 2}}), scene.groups());

    // A third walker comes the other way between them.
    scene.add({6.0F, 0.25F}, {-1.0F, 0.0F});
    scene.frames(40);
    EXPECT_EQ((std::vector<std::vector<int>>{{1, 2}}), scene.groups());
    EXPECT_EQ(1U, scene.counter.getRoot().members.size());

    const auto& group = *scene.counter.getGroups().front();
    EXPECT_EQ(1, std::count_if(group.members.begin(), group.members.end(),
                               [](const auto& member) { return member->leader; }));
    EXPECT_FLOAT_EQ(3.0F, group.members.front()->timer) << "held at the cap";
}

// A lone walker never forms a group, yet leaving writes a row with PeopleID 1 and leaves the root
// with no children.
TEST(GroupCountingCounterTest, ALonePersonsEventIsAGroupOfOne)
{
    GroupScene scene;
    scene.add({0.0F, 0.0F}, {1.0F, 0.0F});
    scene.frames(10);
    EXPECT_EQ(0, scene.counter.getGroupCount()) << "one candidate: nobody is grouped";
    scene.leave(0);
    ASSERT_EQ(1U, scene.services->rows.size());
    const auto& row = scene.services->rows.front();
    EXPECT_EQ(7, row.regionId);
    EXPECT_EQ(101, row.metricId);
    EXPECT_EQ(1, row.peopleId) << "PeopleID holds the number of people";
    EXPECT_EQ(1, row.peopleTypeId);
    EXPECT_TRUE(scene.counter.getRoot().children.empty());
}

// The first two to leave write nothing. The third writes one row for all three, and the group is
// then gone.
TEST(GroupCountingCounterTest, AGroupOfThreeWritesOneEventWhenTheLastLeaves)
{
    GroupScene scene;
    for (float y : {0.0F, 0.4F, 0.8F})
        scene.add({0.0F, y}, {1.0F, 0.0F});
    scene.frames(10);
    ASSERT_EQ(1, scene.counter.getGroupCount());
    EXPECT_EQ(3U, scene.groups().front().size());

    scene.leave(0);
    scene.frames(2);
    scene.leave(0);
    EXPECT_TRUE(scene.services->rows.empty());
    EXPECT_EQ(1, scene.counter.getGroupCount()) << "one member left, two waiting in its event: the group stays";
    scene.frames(2);
    scene.leave(0);
    ASSERT_EQ(1U, scene.services->rows.size());
    EXPECT_EQ(101, scene.services->rows[0].metricId);
    EXPECT_EQ(3, scene.services->rows[0].peopleId);
    EXPECT_EQ(0, scene.counter.getGroupCount());
}

// With a 4 s entry time, 38 frames (3.8 s) give no group but 44 frames (4.4 s) do.
TEST(GroupCountingCounterTest, EntryTimesAboveThreeSecondsAreReachable)
{
    GroupScene scene;
    scene.counter.setThresholds(5.0F, 30.0F, 1.0F, 4.0F, 0.5F);
    scene.add({0.0F, 0.0F}, {1.0F, 0.0F});
    scene.add({0.0F, 0.5F}, {1.0F, 0.0F});
    scene.frames(38);
    EXPECT_EQ(0, scene.counter.getGroupCount());
    scene.frames(6);
    EXPECT_EQ(1, scene.counter.getGroupCount());
}

// NaN floor positions make clustering fail without throwing; the frame then has no groups and a
// report is made.
TEST(GroupCountingCounterTest, ClusteringFailureGivesNoGroupsForTheFrame)
{
    GroupScene scene;
    for (float y : {0.0F, 0.3F, 0.6F, 0.9F})
        scene.add({0.0F, y}, {1.0F, 0.0F});
    // Floor positions lost: the density clustering cannot run.
    for (auto& walker : scene.walkers)
        walker.at = {std::nanf(""), std::nanf("")};
    EXPECT_NO_THROW(scene.frames(5));
    EXPECT_EQ(0, scene.counter.getGroupCount());
    ASSERT_FALSE(scene.reports.empty());
    EXPECT_NE(std::string::npos, scene.reports.front().find("Group clustering failed"));
}

// A track ending with no confirmed event writes no row, and the counter lets go of the person
// entirely.
TEST(GroupCountingCounterTest, AMemberLeavingWithoutAnEventIsLetGo)
{
    GroupScene scene;
    scene.add({0.0F, 0.0F}, {1.0F, 0.0F});
    scene.frames(5);
    std::weak_ptr<tckCmn::People> person = scene.walkers.front().person;
    scene.walkers.front().person->deletable = true;
    scene.frame();
    scene.walkers.clear();
    EXPECT_TRUE(scene.counter.getRoot().members.empty());
    EXPECT_TRUE(person.expired()) << "the counter holds nothing of it";
    EXPECT_TRUE(scene.services->rows.empty());
}

// paceOf and directionOf give -1 for a single point and for a jittering, standing path. Ten steps
// of (+6, -6) px give a pace of 6√2 ≈ 8.49 per step and 45°, where smaller y counts as up. A
// straight path with growing y gives 270°.
TEST(GroupCountingCounterTest, PathMeasures)
{
    auto person = std::make_shared<tckPpl::People3d>(tckCmn::humanPoint(0, 100), 1, nullptr);
    EXPECT_EQ(-1.0F, GroupCountingCounter::paceOf(*person));
    EXPECT_EQ(-1.0F, GroupCountingCounter::directionOf(*person));
    for (int i = 1; i <= 10; ++i)
        person->appendToPath(tckCmn::humanPoint(6 * i, 100 - 6 * i));
    EXPECT_NEAR(6.0F * std::sqrt(2.0F), GroupCountingCounter::paceOf(*person), 1e-4);
    EXPECT_NEAR(45.0F, GroupCountingCounter::directionOf(*person), 1e-3) << "up and to the right";

    auto standing = std::make_shared<tckPpl::People3d>(tckCmn::humanPoint(50, 50), 2, nullptr);
    for (int i = 0; i < 30; ++i)
        standing->appendToPath(tckCmn::humanPoint(50 + i % 2, 50));
    EXPECT_EQ(-1.0F, GroupCountingCounter::directionOf(*standing));
    auto down = std::make_shared<tckPpl::People3d>(tckCmn::humanPoint(0, 0), 3, nullptr);
    for (int i = 1; i <= 10; ++i)
        down->appendToPath(tckCmn::humanPoint(0, 6 * i));
    EXPECT_NEAR(270.0F, GroupCountingCounter::directionOf(*down), 1e-3);
}

}
