#include <gtest/gtest.h>

#include "storage/SqlDatabase.h"
#include "tests/support/AreaTrackerBed.h"
#include "tracking/PeopleQueue.h"
#include "tracking/TrackQueue.h"

namespace {

using tckPpl::PeopleQueue;
using tckPpl::QueueHeadCount;
using tckPpl::TrackQueue;

struct ExposedQueueTracker : TrackQueue {
    using TrackQueue::TrackQueue;
    using TrackQueue::setStatusBasedOnNoiseMap;
};

// Queue persons on a hand-set wall clock (whole seconds), moved 1/8 s a frame
// (a period exact in binary, so timer boundaries are hit exactly).
class PeopleQueueTest : public ::testing::Test {
protected:
    static tckCmn::humanPoint head()
    {
        tckCmn::humanPoint p;
        p.position = {0.0F, 0.0F};
        p.height = 1.7F;
        p.pixel = {80, 60};
        return p;
    }

    std::shared_ptr<PeopleQueue> person()
    {
        auto made = std::make_shared<PeopleQueue>(head(), 5, count);
        made->predict(1.0F);
        return made;
    }

    // Frames with (or without) a detection, as the queue tracker moves a person.
    void frames(PeopleQueue& p, int n, bool detected = true, int minQueueHead = 0)
    {
        const tckCmn::humanPoint detection = head();
        for (int k = 0; k < n; ++k) {
            p.moveWithQueueCounting(dt, detected ? &detection : nullptr, minQueueHead);
            p.predict(1.0F);
        }
    }

    static constexpr float dt = 0.125F;
    std::time_t now = 1000;
    std::shared_ptr<QueueHeadCount> count = std::make_shared<QueueHeadCount>([this] { return now; });
};

TEST_F(PeopleQueueTest, QueueTimerHysteresisClampAndStamps)
{
    auto p = person();
    EXPECT_EQ(p->objectId, 5);
    p->setInQueue(true);
    frames(*p, 20);
    EXPECT_FLOAT_EQ(p->queueTimer, 2.5F);
    EXPECT_EQ(p->getInQueueTime(), 0);
    frames(*p, 1); // above 2.5: waiting starts
    EXPECT_EQ(p->getInQueueTime(), 1000);
    EXPECT_FLOAT_EQ(p->queueTime, dt);
    frames(*p, 40);
    EXPECT_FLOAT_EQ(p->queueTimer, 5.0F);

    // Out of the queue but near it: the timer runs down, and the stamp waits
    // for a whole-second difference of 2.
    p->resetInQueue();
    p->setDistanceToQueue(1.0F, true);
    now = 1001;
    frames(*p, 20);
    EXPECT_FLOAT_EQ(p->queueTimer, 2.5F);
    frames(*p, 1); // below 2.5, but only 1 s after joining
    EXPECT_FLOAT_EQ(p->queueTimer, 2.375F);
    EXPECT_EQ(p->getLeaveQueueTime(), 0);
    now = 1002;
    frames(*p, 1);
    EXPECT_EQ(p->getLeaveQueueTime(), 1002);
    frames(*p, 40, false);
    EXPECT_FLOAT_EQ(p->queueTimer, 0.0F);

    // Leaving the neighbourhood at once resets the timer and stamps nothing.
    auto q = person();
    q->setInQueue(true);
    frames(*q, 30);
    q->resetInQueue();
    q->setDistanceToQueue(2.0F, true);
    now = 1010;
    frames(*q, 1);
    EXPECT_FLOAT_EQ(q->queueTimer, 0.0F);
    EXPECT_EQ(q->getLeaveQueueTime(), 0);
}

TEST_F(PeopleQueueTest, MinQueueHeadGatesTheWaitingTime)
{
    struct Case {
        int minQueueHead;
        bool someoneAtHead;
        bool waits;
    };
    for (const Case c : {Case{1, false, false}, Case{1, true, true}, Case{0, false, true}, Case{2, true, false}}) {
        auto server = person();
        if (c.someoneAtHead)
            server->setInQueueHead(true);
        auto p = person();
        p->setInQueue(true);
        frames(*p, 40, true, c.minQueueHead);
        EXPECT_FLOAT_EQ(p->queueTimer, 5.0F);
        EXPECT_EQ(p->queueTime > 0.0F, c.waits) << c.minQueueHead << " " << c.someoneAtHead;
        EXPECT_EQ(p->getInQueueTime() != 0, c.waits);
    }
    EXPECT_EQ(count->get(), 0); // every head left when its person went
}

TEST_F(PeopleQueueTest, ServingTimeAtTheHeadIsSharedAndStampsAreWholeSeconds)
{
    auto a = person();
    auto b = person();
    a->setInQueueHead(true);
    b->setInQueueHead(true);
    EXPECT_EQ(count->get(), 2);
    frames(*a, 8);
    frames(*b, 8);
    EXPECT_FLOAT_EQ(a->headTimer, 1.0F);
    EXPECT_FLOAT_EQ(a->serveTime, 0.0F);
    EXPECT_EQ(a->getInQueueHeadTime(), 0);
    frames(*a, 1);
    frames(*b, 1);
    EXPECT_EQ(a->getInQueueHeadTime(), 1000); // head timer above 1
    frames(*a, 10);
    frames(*b, 10);
    EXPECT_FLOAT_EQ(a->serveTime, 11 * dt / 2);
    EXPECT_FLOAT_EQ(b->serveTime, 11 * dt / 2);
    EXPECT_EQ(a->queueTime, 0.0F); // at the head: no waiting time

    frames(*a, 40);
    EXPECT_FLOAT_EQ(a->headTimer, 5.0F);
    frames(*a, 24, false); // missed for 3 s
    EXPECT_FLOAT_EQ(a->headTimer, 2.0F);
    EXPECT_EQ(a->getInQueueHeadTime(), 1000);

    // b leaves the head: its place goes back, stamped; it stays near the
    // queue, so its head timer runs down.
    now = 1001;
    b->setInQueueHead(false);
    EXPECT_EQ(count->get(), 1);
    EXPECT_EQ(b->lastAsQueueHeadTime, 1001);
    b->setDistanceToQueue(0.5F, true);
    frames(*b, 12); // timer below 1, difference 1
    EXPECT_FLOAT_EQ(b->headTimer, 0.875F);
    EXPECT_EQ(b->getLeaveQueueHeadTime(), 0);
    now = 1002;
    frames(*b, 1);
    EXPECT_EQ(b->getLeaveQueueHeadTime(), 1002);

    // Leaving with nobody counted changes nothing.
    b->setInQueueHead(true);
    a.reset(); // destroying a person at the head gives its place back
    EXPECT_EQ(count->get(), 1);
    b->setInQueueHead(false);
    EXPECT_EQ(count->get(), 0);
    now = 1050;
    const std::time_t stamped = b->lastAsQueueHeadTime;
    b->leaveFromQueueHead();
    EXPECT_EQ(count->get(), 0);
    EXPECT_EQ(b->lastAsQueueHeadTime, stamped);
}

TEST_F(PeopleQueueTest, DeletablePersonServedOverASecondReportsWhenItLeftTheHead)
{
    auto p = person();
    p->serveTime = 1.5F;
    EXPECT_EQ(p->getLastAsQueueHeadTime(), 0);
    p->deletable = true;
    now = 1234;
    EXPECT_EQ(p->getLastAsQueueHeadTime(), 1234);
    // A copy does not count at the head a second time.
    p->setInQueueHead(true);
    auto copy = p->clone();
    EXPECT_EQ(count->get(), 1);
}

class TrackQueueTest : public ::testing::Test, protected testsupport::AreaTrackerBed {};

// Ids continue from the newest PeopleID of the event table, so a rebuilt
// tracker does not hand out an id the queue counter has written before.
TEST_F(TrackQueueTest, IdsAreTheTrackedIdsAndStayUniqueAcrossARebuild)
{
    const std::string events = environment->eventDatabase();
    sqlDatabase::exec(events, "CREATE TABLE EventRaw (PeopleID INTEGER);");
    std::vector<int> ids;
    {
        TrackQueue first(environment, camera, "", 0);
        first.refreshSetting();
        frame(first, {at(-1.3F, -1.0F), at(-1.3F, 0.0F), at(-1.3F, 1.0F)});
        for (const auto& person : first.getPeople()) {
            ids.push_back(person->id);
            EXPECT_EQ(dynamic_cast<PeopleQueue&>(*person).objectId, person->id);
            sqlDatabase::exec(events, "INSERT INTO EventRaw VALUES (" + std::to_string(person->id) + ");");
        }
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));

    TrackQueue rebuilt(environment, camera, "", 0);
    rebuilt.refreshSetting();
    EXPECT_EQ(rebuilt.getNextQueuePersonId(), 4);
    frame(rebuilt, {at(-1.3F, 0.0F)});
    ASSERT_EQ(rebuilt.getPeople().size(), 1U);
    EXPECT_EQ(rebuilt.getPeople()[0]->id, 4);
}

TEST_F(TrackQueueTest, EstablishedQueueMembersAreNeverMarkedAsNoise)
{
    struct Case {
        float queueTimer;
        float headTimer;
        int hold;
    };
    ExposedQueueTracker tracker(environment, camera, "", 0);
    tracker.refreshSetting();
    float left = 0.0F;
    for (const auto& p : tracker.getFloorSpaceOnFloor())
        left = std::min(left, p.x);
    for (const Case c : {Case{3.0F, 0.0F, 0}, Case{2.5F, 0.0F, 0}, Case{2.4F, 0.0F, 3}, Case{0.0F, 2.1F, 0},
                         Case{0.0F, 2.0F, 3}}) {
        PeopleQueue person(at(left + 0.1F, 0.0F), 1, tracker.getQueueHeadCount());
        person.queueTimer = c.queueTimer;
        person.headTimer = c.headTimer;
        tracker.setStatusBasedOnNoiseMap(mats->greenNoiseMap, person);
        EXPECT_EQ(person.edgeHoldFrames, c.hold) << c.queueTimer << " " << c.headTimer;
    }
}

TEST_F(TrackQueueTest, PersonsShareTheTrackersHeadCountAndMoveWithQueueTimings)
{
    environment->current.minQueueHead = 0;
    TrackQueue tracker(environment, camera, "", 0);
    tracker.refreshSetting();
    const tckCmn::humanPoint standing = at(-1.3F, 0.0F);
    frame(tracker, {standing});
    ASSERT_EQ(tracker.getPeople().size(), 1U);
    auto& person = dynamic_cast<PeopleQueue&>(*tracker.getPeople()[0]);
    person.setInQueueHead(true);
    EXPECT_EQ(tracker.getTotalQueueHead(), 1);
    for (int k = 0; k < 20; ++k)
        frame(tracker, {standing});
    EXPECT_NEAR(person.headTimer, 2.0F, 1e-4);
    EXPECT_GT(person.serveTime, 0.0F);
    EXPECT_FLOAT_EQ(person.areaTime, 0.0F);
}

}
