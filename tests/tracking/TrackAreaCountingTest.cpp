/*
 * Exercises TrackAreaCounting on AreaTrackerBed, whose environment, camera, noise map, frame
 * helper and floor-point helper at() every tracker here shares. A new detection starts either on
 * the probation list or on the tracked list. Probation people are only handed out through
 * getPeople after promotion, or are logged and freed when lost. Trackers are always built and
 * given refreshSetting before their first frame. Other tests check the PeopleAreaCounting clone,
 * the edge and noise hold, the per-status deletion rule and how area time accumulates.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/support/AreaTrackerBed.h"
#include "tracking/EventTriggerClassInterface.h"
#include "tracking/PeopleAreaCounting.h"
#include "tracking/TrackAreaCounting.h"

namespace {

using tckPpl::PeopleAreaCounting;
using tckPpl::TrackAreaCounting;

// Re-exports the inherited constructor and the protected deletion rule so a standalone person can
// be judged without running frames.
struct ExposedAreaTracker : TrackAreaCounting {
    using TrackAreaCounting::TrackAreaCounting;
    using TrackAreaCounting::setDelectableBasedOnMissingDuration;
};

// A reference dynamic_cast throws std::bad_cast when the person is not a PeopleAreaCounting, so a
// wrong type fails the test instead of giving a null.
PeopleAreaCounting& record(const std::shared_ptr<tckCmn::People>& person)
{
    return dynamic_cast<PeopleAreaCounting&>(*person);
}

class TrackAreaCountingTest : public ::testing::Test, protected testsupport::AreaTrackerBed {
protected:
    // The floor space's left border on the floor, and its middle row.
    void floorEdges(const TrackAreaCounting& tracker, float& left, float& middle) const
    {
        // ASSERT_EQ in a void helper only returns from the helper, leaving left and middle as the
        // caller set them; callers start both at 0.
        const auto& polygon = tracker.getFloorSpaceOnFloor();
        ASSERT_EQ(polygon.size(), 4U);
        // left is the smallest corner x; middle is halfway between the smallest and largest y, so
        // corners at y -1 and 3 give a middle of 1.
        left = polygon[0].x;
        float top = polygon[0].y;
        float bottom = polygon[0].y;
        for (const auto& p : polygon) {
            left = std::min(left, p.x);
            top = std::min(top, p.y);
            bottom = std::max(bottom, p.y);
        }
        middle = 0.5F * (top + bottom);
    }
};

// Where a new detection starts: the tracked list at once, or probation.
TEST_F(TrackAreaCountingTest, NewDetectionsGoToProbationOnlyDeepInsideOrInTheZone)
{
    struct Case {
        const char* name;
        float depth; // metres inside the floor space's left border (negative: outside)
        std::vector<cv::Point> zone;
        bool probation;
    };
    const std::vector<cv::Point> aroundPixel{{70, 50}, {90, 50}, {90, 70}, {70, 70}};
    // The depth limit for probation lies between 0.29 and 0.3005 m inside the left border. A zone
    // of three or more points around the head sends even a shallow detection to probation, while a
    // two-point zone is ignored.
    const Case cases[] = {
        {"0.3 m inside", 0.3005F, {}, true},
        {"0.29 m inside", 0.29F, {}, false},
        {"outside", -0.2F, {}, false},
        {"near the border but in the zone", 0.1F, aroundPixel, true},
        {"a two-point zone counts as no zone", 0.1F, {{70, 50}, {90, 70}}, false},
    };
    for (const Case& c : cases) {
        environment->current.areaCountingZone = c.zone;
        // A fresh tracker per case, built after the zone is set, so no person or setting carries
        // over.
        TrackAreaCounting tracker(environment, camera, 0);
        tracker.refreshSetting();
        float left = 0.0F;
        float middle = 0.0F;
        floorEdges(tracker, left, middle);
        frame(tracker, {at(left + c.depth, middle)});
        EXPECT_EQ(tracker.getProbationPeople().size(), c.probation ? 1U : 0U) << c.name;
        EXPECT_EQ(tracker.getPeople().size(), c.probation ? 0U : 1U) << c.name;
        if (c.probation) // the label it was detected with comes back
            EXPECT_EQ(tracker.getProbationPeople()[0]->getPath()[0].classValue, 10) << c.name;
    }
}

// A person that starts on probation and is never seen again must stay out of getPeople, be logged
// once and then be released.
TEST_F(TrackAreaCountingTest, PersonLostOnProbationIsNeverHandedOutAndFreedOnce)
{
    TrackAreaCounting tracker(environment, camera, 0);
    tracker.refreshSetting();
    frame(tracker, {at(0.0F, 0.0F)});
    ASSERT_EQ(tracker.getProbationPeople().size(), 1U);
    // A weak_ptr keeps the test from holding the person alive, so expired() later proves the
    // tracker dropped its last reference.
    std::weak_ptr<tckCmn::People> lost = tracker.getProbationPeople()[0];

    for (int k = 0; k < 3; ++k) {
        frame(tracker, {});
        EXPECT_TRUE(tracker.getPeople().empty());
    }
    ASSERT_FALSE(lost.expired());
    EXPECT_TRUE(lost.lock()->deletable);
    // State 4 marks the loss; the promotion test checks the promoted person does not carry it.
    EXPECT_EQ(lost.lock()->areaCountState, 4);
    EXPECT_EQ(environment->paths.size(), 1U); // its path is logged like any finished person's

    frame(tracker, {});
    // The fourth empty frame frees it, and the path count stays 1, so the loss is not logged
    // twice.
    EXPECT_TRUE(lost.expired());
    EXPECT_TRUE(tracker.getProbationPeople().empty());
    EXPECT_TRUE(tracker.getPeople().empty());
    EXPECT_EQ(environment->paths.size(), 1U);
}

TEST_F(TrackAreaCountingTest, PromotionAfterASecondKeepsIdAndHistory)
{
    TrackAreaCounting tracker(environment, camera, 0);
    tracker.refreshSetting();
    frame(tracker, {at(0.0F, 0.0F)});
    ASSERT_EQ(tracker.getProbationPeople().size(), 1U);
    std::weak_ptr<tckCmn::People> onProbation = tracker.getProbationPeople()[0];
    const int id = onProbation.lock()->id;

    int frames = 1;
    // On probation, deletable marks the person ready to leave the list; here that happens through
    // promotion, not loss.
    while (!onProbation.lock()->deletable) {
        frame(tracker, {at(0.0F, 0.0F)});
        ASSERT_TRUE(tracker.getPeople().empty()) << "handed out before promotion";
        // Bounds the loop so a person that is never promoted fails rather than hangs.
        ASSERT_LT(++frames, 20);
    }
    // More than 1 s of detected moves (ten or eleven 0.1 s steps, as the float sum falls): status 2.
    EXPECT_GT(onProbation.lock()->trackedTime, 1.0F);
    EXPECT_LE(frames, 12);
    EXPECT_EQ(onProbation.lock()->status, 2);
    EXPECT_NE(onProbation.lock()->areaCountState, 4);
    const std::size_t pathLength = onProbation.lock()->getPath().size();

    // The promotion frame moves the same object's data into the tracked list under the same id,
    // adding that frame's point to the path.
    frame(tracker, {at(0.0F, 0.0F)});
    EXPECT_TRUE(onProbation.expired());
    EXPECT_TRUE(tracker.getProbationPeople().empty());
    ASSERT_EQ(tracker.getPeople().size(), 1U);
    const auto& promoted = tracker.getPeople()[0];
    EXPECT_EQ(promoted->id, id);
    EXPECT_FALSE(promoted->deletable);
    EXPECT_EQ(promoted->getPath().size(), pathLength + 1);
    EXPECT_TRUE(environment->paths.empty()); // a promotion logs no path

    // A walker is promoted as soon as it has walked MinDistance3D.
    TrackAreaCounting walking(environment, camera, 0);
    walking.refreshSetting();
    // Positions run from -0.3 to 0.42 m, 0.72 m over ten frames; that is nine moves, 0.9 s at 0.1
    // s each, short of the one-second rule, so the distance walked is what promotes it.
    for (int k = 0; k < 10; ++k)
        frame(walking, {at(-0.3F + 0.08F * static_cast<float>(k), 0.0F)});
    EXPECT_EQ(walking.getPeople().size(), 1U);
}

TEST_F(TrackAreaCountingTest, CopyHasItsOwnFilterAndKeepsTriggersTheOriginalDropped)
{
    auto original = std::make_shared<PeopleAreaCounting>(at(0.5F, 0.5F), 7, nullptr);
    tckCmn::People::CountingEvent event;
    event.trigger = std::make_shared<EventTriggerClassInterface>(environment, 0.0F);
    original->countingEvents.push_back(event);
    // Clearing the local event leaves the persons' events as the trigger's only owners, so after
    // original.reset() the copy alone keeps it alive.
    event = {};
    original->areaTime = 2.5F;

    std::shared_ptr<PeopleAreaCounting> copy = original->clone();
    EXPECT_EQ(copy->id, 7);
    EXPECT_FLOAT_EQ(copy->areaTime, 2.5F);
    // The mutex and the triggers are shared by pointer, while the Kalman matrices get their own
    // buffers.
    EXPECT_EQ(copy->personMutex, original->personMutex);
    EXPECT_EQ(copy->countingEvents[0].trigger, original->countingEvents[0].trigger);
    EXPECT_NE(copy->kalman.statePost.data, original->kalman.statePost.data);
    EXPECT_NE(copy->kalman.transitionMatrix.data, original->kalman.transitionMatrix.data);

    // Predict then move on the original must leave the copy's predicted trace at one entry and its
    // filter state x at 0.5.
    original->predict(1.0F);
    float step = 0.1F;
    original->move(step, nullptr);
    EXPECT_EQ(copy->predictedTrace.size(), 1U);
    EXPECT_FLOAT_EQ(copy->kalman.statePost.at<float>(0), 0.5F);

    original.reset(); // the copy still holds a live trigger
    EventTriggerClassInterface& trigger = *copy->countingEvents[0].trigger;
    trigger.toTriggerStart();
    trigger.toTriggerEnd();
    EXPECT_GE(trigger.getCurrentState(), 0);
}

TEST_F(TrackAreaCountingTest, BorderAndNoiseBlobsHoldPeopleAsNoise)
{
    struct Case {
        const char* name;
        float depth;         // metres inside the left border; 0 stands for the middle
        cv::Rect blob;       // noise pixels
        bool counted;        // already counted by the area counter
        int hold;
    };
    // A head 0.1 m inside the border, or in the middle next to the 8 x 11 blob, is held for 3
    // frames. The clean map, the small 4 x 4 blob and the blob shifted to start at x 90 give no
    // hold. A person already counted by the area counter is not held even at the border.
    const Case cases[] = {
        {"0.1 m inside the border", 0.1F, {}, false, 3},
        {"middle, clean map", 0.0F, {}, false, 0},
        {"middle, blob of 70 px 3 px away", 0.0F, {83, 55, 8, 11}, false, 3},
        {"middle, blob of 9 px", 0.0F, {83, 58, 4, 4}, false, 0},
        {"middle, blob 10 px away", 0.0F, {90, 55, 8, 11}, false, 0},
        {"counted person at the border", 0.1F, {}, true, 0},
    };
    for (const Case& c : cases) {
        TrackAreaCounting tracker(environment, camera, 0);
        tracker.refreshSetting();
        float left = 0.0F;
        float middle = 0.0F;
        floorEdges(tracker, left, middle);
        mats->greenNoiseMap.setTo(0);
        // A default cv::Rect is empty, so the cases without a blob mark no pixel.
        mats->greenNoiseMap(c.blob).setTo(255);
        const tckCmn::humanPoint head = c.depth > 0.0F ? at(left + c.depth, middle) : at(0.0F, 0.0F);
        frame(tracker, {head});
        // Depth and blob decide whether the person went to probation or straight to the tracked
        // list, so the one person is taken from whichever list holds it.
        auto& list = tracker.getPeople().empty() ? tracker.getProbationPeople() : tracker.getPeople();
        ASSERT_EQ(list.size(), 1U) << c.name;
        PeopleAreaCounting& person = record(list[0]);
        // Set between the two frames so the second frame alone decides the hold.
        person.areaCounted = c.counted;
        person.edgeHoldFrames = 0;
        frame(tracker, {head});
        EXPECT_EQ(person.edgeHoldFrames, c.hold) << c.name;
    }

    // Without further marking the hold runs out over three moves.
    TrackAreaCounting tracker(environment, camera, 0);
    tracker.refreshSetting();
    mats->greenNoiseMap.setTo(0);
    mats->greenNoiseMap(cv::Rect(83, 55, 8, 11)).setTo(255);
    frame(tracker, {at(0.0F, 0.0F)});
    PeopleAreaCounting& person = record(tracker.getProbationPeople()[0]);
    EXPECT_EQ(person.edgeHoldFrames, 3);
    mats->greenNoiseMap.setTo(0);
    // With the map cleared the hold drops by one per detected move: 3, 2, 1, 0.
    for (int expected : {2, 1, 0}) {
        frame(tracker, {at(0.0F, 0.0F)});
        EXPECT_EQ(person.edgeHoldFrames, expected);
    }
}

TEST_F(TrackAreaCountingTest, DeletionRulePerStatus)
{
    struct Case {
        int status;
        int missed;
        bool held;
        float trackedTime;
        float missingTime;
        bool deletable;
    };
    // With a limit of 10 missed frames: status 4 at 10 misses is kept unless held or its missing
    // time exceeds its tracked time, and at 9 it is kept even then. Status 3 is freed at 3 misses
    // when held, otherwise only at 10. Status 2 goes at 3 misses but not at 2, status 0 at 3, and
    // status 1 is kept at 2.
    const Case cases[] = {
        {4, 10, false, 5.0F, 1.0F, false}, {4, 10, true, 5.0F, 1.0F, true}, {4, 10, false, 1.0F, 2.0F, true},
        {4, 9, true, 1.0F, 2.0F, false},   {3, 3, true, 5.0F, 1.0F, true},  {3, 3, false, 5.0F, 1.0F, false},
        {3, 9, false, 5.0F, 1.0F, false},  {3, 10, false, 5.0F, 1.0F, true}, {2, 3, false, 5.0F, 1.0F, true},
        {2, 2, true, 5.0F, 1.0F, false},   {0, 3, false, 0.0F, 1.0F, true},  {1, 2, false, 0.0F, 1.0F, false},
    };
    ExposedAreaTracker tracker(environment, camera, 0);
    tracker.refreshSetting();
    ASSERT_EQ(tracker.getMaxMissingFrames(), 10);
    for (const Case& c : cases) {
        // A new person per case, so fields set for one case never leak into the next.
        PeopleAreaCounting person(at(0.0F, 0.0F), 1, nullptr);
        person.status = c.status;
        person.missedFrames = c.missed;
        person.edgeHoldFrames = c.held ? 2 : 0;
        person.trackedTime = c.trackedTime;
        person.missingTime = c.missingTime;
        tracker.setDelectableBasedOnMissingDuration(person);
        EXPECT_EQ(person.deletable, c.deletable)
            << "status " << c.status << ", " << c.missed << " missed, held " << c.held;
    }
}

TEST_F(TrackAreaCountingTest, AreaTimeCountsOnlyConsecutiveDetectedMovesInTheZone)
{
    const cv::Point in(80, 60);
    const cv::Point out(20, 60);
    struct Case {
        const char* name;
        std::vector<cv::Point> zone;
        float areaTime;
    };
    // Fits two counted moves in the first run (the two ins after the one that starts it) and one
    // in the run after the miss. The out ends that run and the last in only restarts one, giving 3
    // dt. A two-point zone counts nothing.
    const Case cases[] = {
        {"zone drawn", {{60, 40}, {100, 40}, {100, 80}, {60, 80}}, 3 * dt},
        {"two-point zone", {{60, 40}, {100, 80}}, 0.0F},
    };
    for (const Case& c : cases) {
        environment->current.areaCountingZone = c.zone;
        TrackAreaCounting tracker(environment, camera, 0);
        tracker.refreshSetting();
        const tckCmn::humanPoint inside = at(0.0F, 0.0F, in);
        const tckCmn::humanPoint outside = at(0.0F, 0.0F, out);
        // new, in (starts the run), in, in, missed, in, in, out, in
        frame(tracker, {inside});
        for (const auto& detections : std::vector<std::vector<tckCmn::humanPoint>>{
                 {inside}, {inside}, {inside}, {}, {inside}, {inside}, {outside}, {inside}})
            frame(tracker, detections);
        auto& list = tracker.getPeople().empty() ? tracker.getProbationPeople() : tracker.getPeople();
        ASSERT_EQ(list.size(), 1U) << c.name;
        EXPECT_NEAR(record(list[0]).areaTime, c.areaTime, 1e-6) << c.name;
        // inArea follows the last detection, which is inside, but only when the zone has at least
        // three points.
        EXPECT_TRUE(record(list[0]).inArea == (c.zone.size() >= 3)) << c.name;
    }
}

}
