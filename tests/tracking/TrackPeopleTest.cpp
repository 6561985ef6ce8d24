/*
 * Tests the people tracker by driving it frame by frame against a fake environment and checking
 * what it keeps, logs and writes. Each test builds a tracker from the environment, feeds
 * detections made by at() through the fixture's frame(), and then inspects the people list, the
 * calls recorded by counters, logged paths and event rows. The frame step also advances a manual
 * clock by 100 ms, so time follows frame count unless a test advances the clock itself. The staff
 * exclusion button keeps static state, which the fixture resets around every test. ExposedTracker
 * opens protected steps so the cost matrix and status rules can be checked directly.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/TempRoot.h"
#include "tests/support/TrackingFakes.h"
#include "tracking/EventTriggerClassInterface.h"
#include "tracking/People3d.h"
#include "tracking/PeopleStaffExclusion.h"
#include "tracking/StaffExclusionButton.h"
#include "tracking/TrackPeople.h"
#include "util/Debug.h"

namespace {

using testsupport::FakeTrackerEnvironment;
using testsupport::RecordingCounter;
using tckPpl::People3d;
using tckPpl::StaffExclusionButton;

// The protected steps, opened for the tests that look at one of them.
struct ExposedTracker : tckPpl::TrackPeople {
    using TrackPeople::TrackPeople;
    using TrackPeople::calculateHangarianCost;
    using TrackPeople::setSetTrackPeriodStatus;
    using TrackPeople::statusDistanceCaps;
};

// A detection at a floor position (metres); its pixel follows the floor
// position at 40 px per metre around the image centre.
tckCmn::humanPoint at(float x, float y, int label = 0, float height = 1.7F)
{
    tckCmn::humanPoint p;
    p.position = {x, y};
    p.height = height;
    // At 40 px per metre around (80, 60), x = 0.05 gives 80 + lround(2.0) = 82, the pixel the
    // queue step and path checks below expect; x = 50 lands far outside a 160 by 120 map.
    p.pixel = {80 + static_cast<int>(std::lround(x * 40.0F)), 60 + static_cast<int>(std::lround(y * 40.0F))};
    p.classValue = label;
    return p;
}

People3d& person3d(const std::shared_ptr<tckCmn::People>& person)
{
    // A reference dynamic_cast throws std::bad_cast when the person is not a People3d, so a wrong
    // type fails the test rather than returning null.
    return dynamic_cast<People3d&>(*person);
}

class TrackPeopleTest : public ::testing::Test {
protected:
    TrackPeopleTest()
    {
        // The button's press count and pending exclusions are static, so they are cleared here and
        // in the destructor to keep one test's presses out of the next.
        StaffExclusionButton::resetForTesting();
        // Off by default so new people are not checked against the green-noise map; only the
        // green-noise test turns it on.
        environment->current.greenNoise = false;
    }
    ~TrackPeopleTest() override { StaffExclusionButton::resetForTesting(); }

    // One frame of 0.1 s, the filter period scaled as the front end does.
    void frame(tckPpl::TrackPeople& tracker, std::vector<tckCmn::humanPoint> detections)
    {
        const float dt = 0.1F;
        // With speed 1 the filter period is 1 * 0.1 * 100 = 10. The frame number is
        // pre-incremented, so the first frame passes 1.
        const float scaled = static_cast<float>(environment->current.speed) * dt * 100.0F;
        tracker.process(scaled, dt, detections, mats, ++frameNumber);
        // The clock moves after processing: the first frame runs at the epoch and the eleventh at
        // epoch + 1000 ms, which is why the button test expects epoch + 1 second.
        environment->clock.advance(100);
    }

    std::shared_ptr<tckCmn::People> withId(tckPpl::TrackPeople& tracker, int id)
    {
        for (const auto& person : tracker.getPeople())
            if (person->id == id)
                return person;
        // Null lets callers assert that the person exists before reading it.
        return nullptr;
    }

    // Declared before environment so the temporary root exists when the environment's database
    // path is built from it.
    testsupport::TempRoot root;
    std::shared_ptr<FakeTrackerEnvironment> environment =
        std::make_shared<FakeTrackerEnvironment>(root.path() + "/eventRaw.db");
    std::shared_ptr<TrackingInterface::TrackMats> mats = std::make_shared<TrackingInterface::TrackMats>();
    unsigned short frameNumber = 0;
};

TEST_F(TrackPeopleTest, IdentitiesStayWithTheirWalkersWhenTheyPassClose)
{
    tckPpl::TrackPeople tracker(environment, 0);
    for (int k = 0; k <= 40; ++k) {
        const float step = 0.1F * static_cast<float>(k);
        std::vector<tckCmn::humanPoint> detections{at(-2.0F + step, 0.0F), at(2.0F - step, 0.25F)};
        // Swapping the detection order on odd frames means list position cannot carry identity;
        // only the matching can keep each id on its walker, 0.25 m apart at the crossing.
        if (k % 2 == 1)
            std::swap(detections[0], detections[1]);
        frame(tracker, detections);
        ASSERT_EQ(tracker.getPeople().size(), 2U) << "frame " << k;
        const auto a = withId(tracker, 1);
        const auto b = withId(tracker, 2);
        ASSERT_TRUE(a && b) << "frame " << k;
        EXPECT_NEAR(a->getLastPathPoint().position.x, -2.0F + step, 1e-5) << "frame " << k;
        EXPECT_NEAR(a->getLastPathPoint().position.y, 0.0F, 1e-5);
        EXPECT_NEAR(b->getLastPathPoint().position.x, 2.0F - step, 1e-5) << "frame " << k;
    }
    // 41 frames were fed; the first creates the person, leaving 40 matches.
    EXPECT_EQ(withId(tracker, 1)->matchedFrames, 40);
}

TEST_F(TrackPeopleTest, GapsShorterAndLongerThanTheMissingLimits)
{
    struct Case {
        const char* name;
        int trackedFrames; // frames seen before the gap (0.1 s each)
        int gap;
        std::vector<cv::Point> validZone;
        bool sameId;
    };
    const std::vector<cv::Point> aroundWalker{{60, 40}, {140, 40}, {140, 80}, {60, 80}};
    const std::vector<cv::Point> elsewhere{{0, 0}, {20, 0}, {20, 20}, {0, 20}};
    // With 0.1 s frames, 26 tracked frames reach 2.5 s, which is status 3 by the status test
    // below; 7 frames reach 0.6 s, status 1; 2 frames reach 0.1 s, status 0. The cases show that
    // status 3 survives 9 misses but not 10, that lower statuses lose their id after one miss,
    // that inside the valid zone even status 1 survives 9, and that outside it even status 3 is
    // lost after one.
    const Case cases[] = {
        {"status 3, 9 missed", 26, 9, {}, true},
        {"status 3, 10 missed", 26, 10, {}, false},
        {"status 1, 1 missed", 7, 1, {}, false},
        {"status 0, 1 missed", 2, 1, {}, false},
        {"inside valid zone, status 1, 9 missed", 7, 9, aroundWalker, true},
        {"inside valid zone, 10 missed", 26, 10, aroundWalker, false},
        {"outside valid zone, status 3, 1 missed", 26, 1, elsewhere, false},
    };
    for (const Case& c : cases) {
        environment->current.maxMissingFrameValidZone = c.validZone;
        tckPpl::TrackPeople tracker(environment, 0);
        // x keeps advancing through the gap so the returning detection sits where a steady walker
        // would be.
        float x = 0.0F;
        for (int k = 0; k < c.trackedFrames; ++k, x += 0.02F)
            frame(tracker, {at(x, 0.0F)});
        for (int k = 0; k < c.gap; ++k, x += 0.02F)
            frame(tracker, {});
        frame(tracker, {at(x, 0.0F)});
        ASSERT_EQ(tracker.getPeople().size(), 1U) << c.name;
        // Id 1 means the return continued the first person; anything else means a new person was
        // started.
        EXPECT_EQ(tracker.getPeople()[0]->id == 1, c.sameId) << c.name;
    }
}

TEST_F(TrackPeopleTest, CostCapAndLabelWeights)
{
    ExposedTracker tracker(environment, 0);
    frame(tracker, {at(0.0F, 0.0F, 0)}); // first point relabelled 10
    ASSERT_EQ(tracker.getPeople()[0]->getLastPathPoint().classValue, 10);
    // Status-0 people may only match within this cap.
    tracker.statusDistanceCaps[0] = 0.25F;

    std::vector<std::vector<double>> cost;
    // The costs are squared floor distance times a label weight, compared with the cap after
    // weighting: 0.5² = 0.25 equals the cap; 0.5² + 0.01² = 0.2501 exceeds it and gets 50; 0.2² =
    // 0.04, tripled to 0.12 for labels 6 and 3 after a label 10; 0.3² × 3 = 0.27 exceeds the cap.
    tracker.calculateHangarianCost(tracker.getPeople(),
                                   {at(0.5F, 0.0F, 0), at(0.5F, 0.01F, 0), at(0.2F, 0.0F, 6), at(0.2F, 0.0F, 2),
                                    at(0.2F, 0.0F, 3), at(0.3F, 0.0F, 6)},
                                   cost);
    ASSERT_EQ(cost.size(), 6U);
    EXPECT_DOUBLE_EQ(cost[0][0], 0.25);            // exactly the cap still matches
    EXPECT_DOUBLE_EQ(cost[1][0], 50.0);            // beyond it: unmatched
    EXPECT_NEAR(cost[2][0], 3 * 0.04, 1e-6);       // label 6 after label 10 costs three times
    EXPECT_NEAR(cost[3][0], 0.04, 1e-6);           // label 2 normal
    EXPECT_NEAR(cost[4][0], 3 * 0.04, 1e-6);
    EXPECT_DOUBLE_EQ(cost[5][0], 50.0);            // 3 x 0.09 is past the cap
}

TEST_F(TrackPeopleTest, ADetectionAtTheUnmatchedCostNeverContinuesAPerson)
{
    tckPpl::TrackPeople tracker(environment, 0);
    frame(tracker, {at(0.0F, 0.0F)});
    // A 3 m jump is a squared distance of 9, so the single pairing is rejected: the old person
    // records a miss and the detection starts id 2.
    frame(tracker, {at(3.0F, 0.0F)}); // the solver pairs the only row and column
    ASSERT_EQ(tracker.getPeople().size(), 2U);
    EXPECT_EQ(tracker.getPeople()[0]->missedFrames, 1);
    EXPECT_EQ(tracker.getPeople()[1]->id, 2);
}

TEST_F(TrackPeopleTest, LabelsThatStartPeople)
{
    tckPpl::TrackPeople tracker(environment, 0);
    std::vector<tckCmn::humanPoint> frameOne{at(0.0F, 0.0F, 3), at(1.0F, 0.0F, 6), at(2.0F, 0.0F, 9),
                                             at(3.0F, 0.0F, 8), at(-1.0F, 0.0F, 0)};
    frame(tracker, frameOne);
    std::vector<int> firstLabels;
    for (const auto& person : tracker.getPeople())
        firstLabels.push_back(person->getPath().front().classValue);
    // Of five labels only three start people; the label 3 detection at x = 0 starts nobody.
    EXPECT_EQ(firstLabels, (std::vector<int>{7, 9, 10}));

    // A label 3 continues a person.
    frame(tracker, {at(-0.95F, 0.0F, 3)});
    // Id 3 is the person started from the label 0 detection at x = -1; a label 3 detection 0.05 m
    // away continues it without a miss.
    const auto continued = withId(tracker, 3);
    ASSERT_TRUE(continued);
    EXPECT_EQ(continued->missedFrames, 0);
    EXPECT_EQ(continued->getLastPathPoint().classValue, 3);
}

TEST_F(TrackPeopleTest, AtMost200PeopleStartFromOneFrame)
{
    tckPpl::TrackPeople tracker(environment, 0);
    std::vector<tckCmn::humanPoint> detections;
    for (int i = 0; i < 250; ++i)
        detections.push_back(at(static_cast<float>(i % 25) * 2.0F, static_cast<float>(i / 25) * 2.0F));
    frame(tracker, detections);
    ASSERT_EQ(tracker.getPeople().size(), 200U);
    for (const auto& person : tracker.getPeople())
        EXPECT_EQ(person->getPath().front().classValue, 10);
}

TEST_F(TrackPeopleTest, NoiseDetectionsAreDroppedByModeAndCount)
{
    struct Case {
        int humanDetectionTflite;
        int noise;
        std::size_t people;
    };
    // Noise detections are classified with a human score of 0.009. In modes 0 and 2, two noise
    // points are kept, giving 3 people, while three in mode 0 are all dropped, giving 1; in mode 1
    // every noise point is dropped.
    const Case cases[] = {{0, 2, 3}, {0, 3, 1}, {2, 2, 3}, {1, 1, 1}, {1, 2, 1}};
    for (const Case& c : cases) {
        environment->current.humanDetectionTflite = c.humanDetectionTflite;
        tckPpl::TrackPeople tracker(environment, 0);
        std::vector<tckCmn::humanPoint> detections{at(0.0F, 0.0F)};
        for (int i = 0; i < c.noise; ++i) {
            tckCmn::humanPoint noise = at(2.0F * static_cast<float>(i + 1), 0.0F);
            noise.classified = true;
            noise.humanScore = 0.009F;
            detections.push_back(noise);
        }
        frame(tracker, detections);
        EXPECT_EQ(tracker.getPeople().size(), c.people) << c.humanDetectionTflite << " / " << c.noise;
    }
}

TEST_F(TrackPeopleTest, TrackPeriodStatusByTrackedTime)
{
    ExposedTracker tracker(environment, 0);
    // Up to 0.11 s stays status 0; 0.6, 1.5, 2.5 and 3.5 s give statuses 1 to 4.
    const std::pair<float, int> cases[] = {{0.0F, 0}, {0.1F, 0}, {0.11F, 0}, {0.6F, 1}, {1.5F, 2}, {2.5F, 3}, {3.5F, 4}};
    for (const auto& [tracked, status] : cases) {
        People3d person(at(0, 0), 1, nullptr);
        person.trackedTime = tracked;
        tracker.setSetTrackPeriodStatus(person);
        EXPECT_EQ(person.status, status) << tracked;
    }
}

TEST_F(TrackPeopleTest, LowHumanScoreMarksNoiseAndAHighOneRestoresThePerson)
{
    environment->current.humanDetectionTflite = 1;
    tckPpl::TrackPeople tracker(environment, 0);
    auto scored = [](float x, float score) {
        tckCmn::humanPoint p = at(x, 0.0F);
        p.classified = true;
        p.humanScore = score;
        return p;
    };
    frame(tracker, {scored(0.0F, 0.1F)});
    frame(tracker, {scored(0.05F, 0.1F)});
    auto& person = person3d(tracker.getPeople()[0]);
    EXPECT_EQ(person.PeopleTypeID, 0);
    EXPECT_EQ(person.CombineObjectTypeID, 10);
    EXPECT_EQ(person.color, (std::array<unsigned char, 3>{0, 0, 0}));
    // Four frames at score 0.9 restore the person type 1, combined type 11 and a reddish colour.
    for (int k = 2; k < 6; ++k)
        frame(tracker, {scored(0.05F * static_cast<float>(k), 0.9F)});
    EXPECT_EQ(person.PeopleTypeID, 1);
    EXPECT_EQ(person.CombineObjectTypeID, 11);
    EXPECT_GE(person.color[0], 180);
}

TEST_F(TrackPeopleTest, CountersAreCalledInOrderAndFinishedEventsWrittenOnDeletion)
{
    std::vector<RecordingCounter::Call> calls;
    auto line = std::make_shared<RecordingCounter>(1, calls, true);
    auto queue = std::make_shared<RecordingCounter>(4, calls);
    auto other = std::make_shared<RecordingCounter>(7, calls);
    tckPpl::TrackPeople tracker(environment, {line, queue, other}, 0);

    frame(tracker, {at(0.0F, 0.0F), at(2.0F, 0.0F)});
    ASSERT_EQ(tracker.getPeople().size(), 2U);
    // Counters of kind 1 and 4 each give the person an event; kind 7 gets none.
    EXPECT_EQ(tracker.getPeople()[0]->countingEvents.size(), 2U); // kind 7 gets no event
    EXPECT_TRUE(calls.empty()); // a one-point path is not handed on

    frame(tracker, {at(0.05F, 0.0F), at(2.05F, 0.0F)});
    using Call = RecordingCounter::Call;
    // Per person, each counter is called in list order, people in list order, once their paths
    // have two points.
    EXPECT_EQ(calls, (std::vector<Call>{{1, 1, true}, {4, -1, false}, {1, 2, true}, {4, -1, false}}));
    ASSERT_EQ(queue->steps.size(), 2U);
    // The step pairs the new pixel (82 for x = 0.05) with the previous one (80).
    EXPECT_EQ(queue->steps[0], std::make_pair(cv::Point(82, 60), cv::Point(80, 60)));

    tracker.getPeople()[1]->countingEvents[0].saveAsStaff = true;
    calls.clear();
    frame(tracker, {}); // both missed: status 0 deletes at once
    EXPECT_EQ(calls.size(), 4U); // still handed on in their last frame
    EXPECT_TRUE(tracker.getPeople()[0]->isDelectable());
    EXPECT_EQ(tracker.getPeople()[0]->countingEvents[0].trigger->getCurrentState(), 4);
    // Deletion logs both paths at once, but the event rows wait.
    EXPECT_EQ(environment->paths.size(), 2U);
    EXPECT_TRUE(environment->rows.empty());

    std::ostringstream debug;
    // Debug output is captured to check the end-state message and released again so later tests
    // write normally.
    Debug::getInstance().setOutputForTesting(&debug, true);
    // Together with the three 100 ms frames, this puts the clock at 5.3 s, so the end stamp is t0
    // + 5 while the start at 0.1 s truncates to t0.
    environment->clock.advance(5000);
    frame(tracker, {});
    Debug::getInstance().setOutputForTesting(nullptr, false);
    EXPECT_TRUE(tracker.getPeople().empty());
    // Started in the second frame (0.1 s), written 5.3 s in; the second one as staff.
    const int t0 = static_cast<int>(testsupport::ManualClock::epoch);
    EXPECT_EQ(environment->rows, (std::vector<testsupport::EventRow>{{3, 1, 1, 11, 1, t0, t0 + 5},
                                                                     {3, 1, 2, 21, 2, t0, t0 + 5}}));
    EXPECT_NE(debug.str().find("== TrackPeople::Confirm End State Reached =="), std::string::npos);
}

TEST_F(TrackPeopleTest, FinishedPathIsLoggedWithFramesUpToTheCurrentOne)
{
    tckPpl::TrackPeople tracker(environment, 0);
    frame(tracker, {at(0.0F, 0.0F)});
    frame(tracker, {at(0.05F, 0.0F)});
    frame(tracker, {});
    ASSERT_EQ(environment->paths.size(), 1U);
    const tckPpl::FinishedPath& path = environment->paths[0];
    EXPECT_EQ(path.id, 1);
    EXPECT_EQ(path.combineObjectTypeID, 11);
    // Three points for two detections: the missed frame adds a point too.
    ASSERT_EQ(path.points.size(), 3U);
    EXPECT_EQ(path.points[0].frame, 2);
    // Each point's frame is the frame number passed plus one, so frames 1 and 3 give 2 and 4.
    EXPECT_EQ(path.points[2].frame, 4); // frame number 3, plus one
    EXPECT_EQ(path.points[1].x, 82);
    EXPECT_FLOAT_EQ(path.points[1].x3d, 0.05F);
}

TEST_F(TrackPeopleTest, PathLengthIsCappedAndTheFirstPointKept)
{
    tckPpl::TrackPeople tracker(environment, 0);
    for (int k = 0; k < 1005; ++k)
        frame(tracker, {at(0.001F * static_cast<float>(k), 0.0F)});
    ASSERT_EQ(tracker.getPeople().size(), 1U);
    const auto& path = tracker.getPeople()[0]->getPath();
    EXPECT_EQ(path.size(), 1000U);
    EXPECT_FLOAT_EQ(path.front().position.x, 0.0F);
    // 1005 points were fed; the first is kept and the last 999 (k = 6 to 1004) fill the rest,
    // ending at 0.001 × 1004.
    EXPECT_NEAR(path.back().position.x, 1.004F, 1e-5);
}

TEST_F(TrackPeopleTest, PeopleIdsContinueFromTheEventTableAndWrapAt16Bits)
{
    {
        tckPpl::TrackPeople tracker(environment, 0);
        frame(tracker, {at(0.0F, 0.0F)});
        EXPECT_EQ(tracker.getPeople()[0]->id, 1);
    }
    // The table is created after the first tracker is gone, so only the second one sees it.
    testsupport::execSql(environment->eventDatabasePath,
                         "CREATE TABLE EventRaw (RegionID INTEGER, MetricID INTEGER, PeopleTypeID INTEGER, "
                         "CombineObjectTypeID INTEGER, PeopleID INTEGER, EventStartTimeStamp INTEGER, "
                         "EventEndTimeStamp INTEGER);"
                         "INSERT INTO EventRaw (PeopleID) VALUES (17), (65534), (300);");
    tckPpl::TrackPeople tracker(environment, 0);
    frame(tracker, {at(0.0F, 0.0F), at(2.0F, 0.0F), at(4.0F, 0.0F)});
    std::vector<int> ids;
    for (const auto& person : tracker.getPeople())
        ids.push_back(person->id);
    // Ids continue after the largest PeopleID, 65534: 65535, then wrap to 0 and 1, while the
    // next-id counter keeps counting to 65538 unwrapped.
    EXPECT_EQ(ids, (std::vector<int>{65535, 0, 1}));
    EXPECT_EQ(tracker.getNextPeopleId(), 65538);
}

TEST_F(TrackPeopleTest, GreenNoiseKeepsNewPeopleOffNoisyPixels)
{
    cv::Mat noise(120, 160, CV_32F, cv::Scalar(0.0F));
    // Mat::at takes row then column, so (60, 80) is the pixel under at(0, 0). A value of 0.5
    // rejects it.
    noise.at<float>(60, 80) = 0.5F;  // under at(0, 0): at the threshold
    noise.at<float>(60, 120) = 0.4F; // under at(1, 0): below it
    mats->greenNoiseMap = noise;
    for (bool greenNoise : {true, false}) {
        environment->current.greenNoise = greenNoise;
        tckPpl::TrackPeople tracker(environment, 0);
        frame(tracker, {at(0.0F, 0.0F), at(1.0F, 0.0F), at(50.0F, 0.0F)}); // the last is off the map
        // With the filter on, only the 0.5 pixel is rejected; the 0.4 pixel and the off-map
        // detection still start people.
        EXPECT_EQ(tracker.getPeople().size(), greenNoise ? 2U : 3U);
    }
}

TEST_F(TrackPeopleTest, RefreshTakesMaxMissingFrameOnlyWithAQueueHeadZone)
{
    environment->current.multipleLineCounting = true;
    environment->current.maxMissingFrame = 3;
    environment->current.zoneCount = 1;
    const std::pair<std::size_t, int> cases[] = {{3, 10}, {4, 3}};
    for (const auto& [points, expected] : cases) {
        // With three queue-head points the missing limit stays at 10; with four, the configured 3
        // is taken.
        environment->current.firstQueueHeadZonePoints = points;
        tckPpl::TrackPeople tracker(environment, 0);
        tracker.refreshSetting();
        EXPECT_EQ(tracker.getMaxMissingFrames(), expected) << points;
    }
}

TEST_F(TrackPeopleTest, ButtonPressWithoutMultipleLineCountingOnlyRecordsTheTime)
{
    tckPpl::TrackPeople tracker(environment, 0);
    EXPECT_EQ(environment->buttonSourcesStarted, 1);
    tckPpl::TrackPeople second(environment, 0);
    // The button source is started once per process, not per tracker.
    EXPECT_EQ(environment->buttonSourcesStarted, 1); // once per process

    for (int k = 0; k < 10; ++k)
        frame(tracker, {at(0.1F * static_cast<float>(k), 0.0F)});
    StaffExclusionButton::press();
    frame(tracker, {at(1.0F, 0.0F)});
    EXPECT_EQ(tracker.getLastButtonPressTime(), testsupport::ManualClock::epoch + 1); // the 11th frame
    EXPECT_EQ(environment->staffButtonInfo,
              (std::vector<std::string>{"Bluetooth staff exclusion button is activated",
                                        "Staff exclusion button press count: 0",
                                        "Counting mode is not set to stay counting!"}));
    // Without multiple-line counting the press excludes nobody: the walker stays type 1 and no
    // blink is asked for.
    EXPECT_EQ(person3d(tracker.getPeople()[0]).PeopleTypeID, 1);
    EXPECT_EQ(StaffExclusionButton::exclusionsLeft.load(), 0);
    EXPECT_EQ(environment->blinks, 0);
}

TEST_F(TrackPeopleTest, ButtonPressesExcludeWalkedPeopleInListOrder)
{
    environment->current.multipleLineCounting = true;
    tckPpl::TrackPeople tracker(environment, 0);
    // People 1 and 3 walk 1 m, person 2 stands, person 4 walks but is already staff.
    for (int k = 0; k <= 10; ++k) {
        const float x = 0.1F * static_cast<float>(k);
        frame(tracker, {at(x, 0.0F), at(0.0F, 3.0F), at(x, 6.0F), at(x, 9.0F)});
    }
    // Person 4, made staff by hand: type 2 and combined type digit 1 set to 2, so 11 becomes 21.
    auto& staff = person3d(tracker.getPeople()[3]);
    staff.PeopleTypeID = 2;
    staff.setCombineObjectTypeIDDigit(1, 2);

    StaffExclusionButton::press();
    frame(tracker, {at(1.1F, 0.0F), at(0.0F, 3.0F), at(1.1F, 6.0F), at(1.1F, 9.0F)});
    StaffExclusionButton::press();
    frame(tracker, {at(1.2F, 0.0F), at(0.0F, 3.0F), at(1.2F, 6.0F), at(1.2F, 9.0F)});

    std::vector<int> types;
    for (const auto& person : tracker.getPeople())
        types.push_back(person3d(person).PeopleTypeID * 100 + person3d(person).CombineObjectTypeID);
    // Encoded as type × 100 + combined type: the two presses excluded persons 1 and 3, the walkers
    // in list order, to 221; the standing person stays 111, and person 4 is passed over.
    EXPECT_EQ(types, (std::vector<int>{221, 111, 221, 221}));
    EXPECT_EQ(tracker.getPeople()[0]->color, (std::array<unsigned char, 3>{0, 0, 0}));
    EXPECT_EQ(StaffExclusionButton::exclusionsLeft.load(), 0);
    EXPECT_EQ(environment->blinks, 2);
    // Each exclusion blinks once and shows red for 5 seconds.
    EXPECT_EQ(environment->redSeconds, (std::vector<int>{5, 5}));
}

TEST_F(TrackPeopleTest, PendingExclusionLapsesAfterTheButtonTimeout)
{
    environment->current.multipleLineCounting = true;
    environment->current.exclusionButtonTimeout = 10.0F;
    tckPpl::TrackPeople tracker(environment, 0);
    frame(tracker, {at(0.0F, 0.0F)});
    StaffExclusionButton::press();
    frame(tracker, {at(0.0F, 0.0F)}); // nobody has walked: the exclusion waits
    EXPECT_EQ(StaffExclusionButton::exclusionsLeft.load(), 1);
    environment->clock.advance(9700);
    frame(tracker, {at(0.0F, 0.0F)}); // 9.8 s after the press
    EXPECT_EQ(StaffExclusionButton::exclusionsLeft.load(), 1);
    environment->clock.advance(300);
    frame(tracker, {at(0.0F, 0.0F)}); // 10.2 s
    // The pending exclusion lapses once the timeout passes, and the person it waited for stays a
    // customer.
    EXPECT_EQ(StaffExclusionButton::exclusionsLeft.load(), 0);
    EXPECT_EQ(person3d(tracker.getPeople()[0]).PeopleTypeID, 1);
}

TEST_F(TrackPeopleTest, StaffRecordsAndTheDeletionLockAgainstAnotherHolder)
{
    environment->current.staffExclusion = true;
    environment->current.staffExclusionThreshold = 4.7F;
    std::vector<RecordingCounter::Call> calls;
    tckPpl::TrackPeople tracker(environment, {std::make_shared<RecordingCounter>(1, calls, true)}, 0);
    frame(tracker, {at(0.0F, 0.0F)});
    frame(tracker, {at(0.05F, 0.0F)});
    std::shared_ptr<tckCmn::People> held = tracker.getPeople()[0];
    std::shared_ptr<tckCmn::People::StaffExclusion> record = held->staffExclusion;
    ASSERT_TRUE(record);
    // The 4.7 threshold is stored truncated to 4.
    EXPECT_EQ(record->tagThreshold, 4);

    frame(tracker, {}); // deletable
    // A staff-tag job holds the person's lock while the tracker deletes it.
    std::atomic<bool> locked{false};
    std::atomic<bool> released{false};
    std::thread worker([&] {
        std::lock_guard<std::mutex> guard(*held->personMutex);
        locked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        released = true;
    });
    // Wait until the worker holds the person's lock before the deleting frame, or the tracker
    // could delete without contention.
    while (!locked)
        std::this_thread::yield();
    bool releasedAtWrite = false;
    // Records, at the moment the row is written, whether the worker had already let go.
    environment->onWrite = [&] { releasedAtWrite = released.load(); };
    frame(tracker, {});
    worker.join();

    EXPECT_TRUE(tracker.getPeople().empty());
    ASSERT_EQ(environment->rows.size(), 1U);
    // The row was written only after the worker released the lock, so deletion waits for the lock.
    EXPECT_TRUE(releasedAtWrite);
    // The job's own hold keeps the person; the tracker dropped the staff record.
    EXPECT_FALSE(held->staffExclusion);
    EXPECT_EQ(held->id, 1);
    // Only the test's copy of the record remains, so the tracker holds no other reference to it.
    EXPECT_EQ(record.use_count(), 1);
}

TEST_F(TrackPeopleTest, ReplacedCountersKeepPendingEventsOfTheSameRegion)
{
    std::vector<RecordingCounter::Call> calls;
    auto line = std::make_shared<RecordingCounter>(1, calls, true);
    auto dwell = std::make_shared<RecordingCounter>(3, calls, true);
    tckPpl::TrackPeople tracker(environment, {line, dwell}, 0);
    frame(tracker, {at(0.0F, 0.0F)});
    frame(tracker, {at(0.05F, 0.0F)});
    auto& person = *tracker.getPeople().front();
    ASSERT_EQ(2U, person.countingEvents.size());
    const auto lineTrigger = person.countingEvents[0].trigger;
    // State 2 is an event under way on the line counter.
    EXPECT_EQ(2, lineTrigger->getCurrentState()) << "an event under way";

    // The region's line is redrawn, its dwell zone removed and an out-line added.
    auto redrawn = std::make_shared<RecordingCounter>(1, calls, true);
    auto out = std::make_shared<RecordingCounter>(2, calls);
    tracker.replaceCounters({redrawn, out});
    ASSERT_EQ(2U, person.countingEvents.size());
    EXPECT_EQ(redrawn, person.countingEvents[0].counter);
    EXPECT_EQ(lineTrigger, person.countingEvents[0].trigger) << "the pending event goes on";
    // The replacing counter of the same kind takes over the old trigger, state included.
    EXPECT_EQ(7, person.countingEvents[0].crossing);
    EXPECT_EQ(out, person.countingEvents[1].counter);
    // A kind with no counter before gets a fresh trigger at state 0.
    EXPECT_EQ(0, person.countingEvents[1].trigger->getCurrentState());
    ASSERT_EQ(1U, environment->rows.size()) << "the removed counter's event is written";
    // Metric 3 is the removed dwell counter's pending event, written out at replacement.
    EXPECT_EQ(3, environment->rows[0].metricId);

    calls.clear();
    frame(tracker, {at(0.1F, 0.0F), at(2.0F, 0.0F)});
    frame(tracker, {at(0.15F, 0.0F), at(2.05F, 0.0F)});
    using Call = RecordingCounter::Call;
    // Calls now follow the new counter order for each person: the first person's pair and then the
    // second person's, frame by frame.
    EXPECT_EQ(calls, (std::vector<Call>{{1, 1, true}, {2, 1, true}, {1, 1, true}, {2, 1, true}, {1, 2, true},
                                        {2, 2, true}}));
    EXPECT_EQ(tracker.getCounters(), (tckPpl::TrackPeople::Counters{redrawn, out}));
}

}
