/*
 * Exercises Tracking, the front end that reads a FakeTrackerEnvironment's current settings in
 * init, picks a mode number and a mode tracker, and records info messages and setup problems. It
 * then feeds detections through process and exposes the tracked people. modeChanged reports when
 * the settings call for a new front end; the zone-count test then builds a fresh Tracking. The
 * fixture resets the staff exclusion button's shared state around every test and restores Debug
 * output afterwards. The CallsBeforeInit test shows that init comes before process, and process
 * before getTrackPeople; otherwise a "not yet run" notice is written.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/TempRoot.h"
#include "tests/support/TrackingFakes.h"
#include "tracking/People3d.h"
#include "tracking/StaffExclusionButton.h"
#include "tracking/ThreeDModeTracker.h"
#include "tracking/TrackAreaCounting.h"
#include "tracking/TrackHeat.h"
#include "tracking/TrackMultiHeatWithVIP.h"
#include "tracking/TrackMultipleHeat.h"
#include "tracking/TrackVIP.h"
#include "tracking/VipCallButton.h"
#include "tracking/Tracking.h"
#include "tracking/TwoDModeTracker.h"
#include "util/Debug.h"

namespace {

using testsupport::FakeTrackerEnvironment;
using testsupport::RecordingCounter;

// The camera geometry of a device that has none yet.
std::shared_ptr<ThreeDCalculation::Camera> noCamera;

// Builds a detection at floor position (x, y), 1.7 high, with a pixel that moves 40 per unit from
// (80, 60); at(2, 0) gives pixel (160, 60).
tckCmn::humanPoint at(float x, float y)
{
    tckCmn::humanPoint p;
    p.position = {x, y};
    p.height = 1.7F;
    p.pixel = {80 + static_cast<int>(x * 40.0F), 60 + static_cast<int>(y * 40.0F)};
    return p;
}

class TrackingTest : public ::testing::Test {
protected:
    TrackingTest()
    {
        // The button's state outlives any one Tracking, so it is cleared before and after each
        // test to keep presses from leaking between tests.
        tckPpl::StaffExclusionButton::resetForTesting();
        environment->current.greenNoise = false;
    }
    ~TrackingTest() override
    {
        // Runs even when an expectation fails, so output redirected by one test never reaches the
        // next.
        Debug::getInstance().setOutputForTesting(nullptr, false);
        tckPpl::StaffExclusionButton::resetForTesting();
    }

    // Pre-increments frameNumber, so the first frame a test sends is numbered 1; each call passes
    // a fresh, empty TrackMats.
    void frame(Tracking& tracking, std::vector<tckCmn::humanPoint> detections, float dt = 0.1F)
    {
        tracking.process(dt, detections, std::make_shared<TrackingInterface::TrackMats>(), ++frameNumber);
    }

    std::shared_ptr<FakeTrackerEnvironment> environment = std::make_shared<FakeTrackerEnvironment>();
    unsigned short frameNumber = 0;
};

TEST_F(TrackingTest, ModeTable)
{
    // secondList defaults to tracker; only the twoD and MHT rows below override it to false.
    struct Case {
        bool multipleLine;
        int legacyTracking;
        int queueCounting;
        int mode;
        bool tracker;
        std::vector<std::string> info;
        std::vector<std::string> problems;
        bool secondList = tracker;
    };
    const std::string noChoice = "is not a tracker choice (0, 1 or 3); tracking goes on as with LegacyTracking 0";
    // With LegacyTracking 0 the mode is 4 plus queueCounting for 0 to 3. queueCounting 4 gives
    // mode 8 with no tracker. 7 and -7 fall back to the threeD modes and leave one setup problem
    // each.
    const Case cases[] = {
        {false, 0, 0, 4, true, {"Mode changed to threeD"}, {}},
        {false, 0, 1, 5, true, {"Mode changed to threeD"}, {}},
        {false, 0, 2, 6, true, {"Mode changed to threeD"}, {}},
        {false, 0, 3, 7, true, {"Mode changed to threeD"}, {}},
        {false, 0, 4, 8, false, {"Mode changed to threeD"},
         {"queueCounting 4 has no tracker outside multiple-line counting; nothing is tracked or counted"}},
        {false, 1, 0, 1, true, {"Mode changed to twoD"}, {}, false},
        {false, 3, 2, 3, true, {"Mode changed to MHT"}, {}, false},
        {false, 7, 0, 4, true, {"Mode changed to threeD"}, {"LegacyTracking 7 " + noChoice}},
        {false, -7, 2, 6, true, {"Mode changed to threeD"}, {"LegacyTracking -7 " + noChoice}},
        {true, 1, 2, 8, true, {"Mode changed to multiple line counting"}, {}},
    };
    for (const Case& c : cases) {
        auto env = std::make_shared<FakeTrackerEnvironment>();
        env->current.multipleLineCounting = c.multipleLine;
        env->current.legacyTracking = c.legacyTracking;
        env->current.queueCounting = c.queueCounting;
        Tracking tracking(env, noCamera, "tracking");
        tracking.init();
        const std::string name = std::to_string(c.legacyTracking) + "/" + std::to_string(c.queueCounting);
        EXPECT_EQ(tracking.getTrackingMode(), c.mode) << name;
        EXPECT_EQ(tracking.getTracker() != nullptr, c.tracker) << name;
        EXPECT_EQ(env->trackingInfo, c.info) << name;
        EXPECT_EQ(tracking.getSetupProblems(), c.problems) << name;
        EXPECT_TRUE(env->trackingErrors.empty()) << name;
        // Run state 1 means init has run but process has not.
        EXPECT_EQ(tracking.getRunState(), 1);
        EXPECT_FALSE(tracking.modeChanged()) << name; // a stable answer while the settings stay

        std::vector<tckCmn::humanPoint> detections{at(0, 0)};
        // One detection at the origin, no mats and frame 1: enough for every tracker except MHT to
        // produce one person.
        tracking.process(0.1F, detections, nullptr, 1);
        // The multiple-hypothesis tracker hands out its people some frames late.
        const bool mht = c.mode == Tracking::modeMht;
        EXPECT_EQ(tracking.getTrackPeople().size(), c.tracker && !mht ? 1U : 0U) << name;
        EXPECT_EQ(tracking.getSecondTrackPeople() != nullptr, c.secondList) << name;
    }
}

// In the heat-map detection mode queueCounting picks the heat tracker.
TEST_F(TrackingTest, HeatModeTable)
{
    // Lives for the whole test, so every heat tracker built in the loop writes under the same
    // temporary folder.
    testsupport::TempRoot root; // the heat files' folder
    struct Case {
        int queueCounting;
        int mode;
        std::function<bool(tckPpl::TrackPeople&)> isExpected;
    };
    // Builds a predicate that accepts the named type or anything derived from it, unlike the
    // typeid rows, which demand the exact type.
    auto is = [](auto* type) {
        return [](tckPpl::TrackPeople& t) { return dynamic_cast<std::remove_pointer_t<decltype(type)>*>(&t) != nullptr; };
    };
    // The queueCounting 4 row has no predicate: it expects mode 13, no ThreeDModeTracker and no
    // people.
    const Case cases[] = {
        {0, Tracking::modeHeat, [](tckPpl::TrackPeople& t) { return typeid(t) == typeid(tckPpl::TrackHeat); }},
        {1, Tracking::modeMultipleHeat,
         [](tckPpl::TrackPeople& t) { return typeid(t) == typeid(tckPpl::TrackMultipleHeat); }},
        {2, Tracking::modeVip, [](tckPpl::TrackPeople& t) { return typeid(t) == typeid(tckPpl::TrackVIP); }},
        {3, Tracking::modeMultiHeatWithVip, is(static_cast<tckPpl::TrackMultiHeatWithVIP*>(nullptr))},
        {4, 13, nullptr},
    };
    for (const Case& c : cases) {
        auto env = std::make_shared<FakeTrackerEnvironment>();
        env->current.detectionMode = Tracking::heatDetectionMode;
        env->current.queueCounting = c.queueCounting;
        Tracking tracking(env, noCamera, "tracking");
        tracking.init();
        EXPECT_EQ(tracking.getTrackingMode(), c.mode) << c.queueCounting;
        auto* threeD = dynamic_cast<ThreeDModeTracker*>(tracking.getTracker());
        // The predicate's presence says whether a tracker is expected at all; ASSERT stops this
        // test before a null tracker is dereferenced.
        ASSERT_EQ(threeD != nullptr, static_cast<bool>(c.isExpected)) << c.queueCounting;
        if (threeD != nullptr)
            EXPECT_TRUE(c.isExpected(threeD->getTracker())) << c.queueCounting;
        std::vector<tckCmn::humanPoint> detections{at(0, 0)};
        tracking.process(0.1F, detections, nullptr, 1);
        EXPECT_EQ(tracking.getTrackPeople().size(), c.isExpected ? 1U : 0U) << c.queueCounting;
    }
    // The VIP modes touch the call button's shared state, so it is cleared before the next test.
    tckPpl::VipCallButton::resetForTesting();
}

// A region may carry several counters (in-line, out-line, dwell); only a
// change in the number of zone rows asks for a new front end.
TEST_F(TrackingTest, MultipleLineTrackerAttachesTheRegionCountersAndRebuildsWhenZonesChange)
{
    // Both counters record into the same calls vector; their ids are 1 and 2.
    std::vector<RecordingCounter::Call> calls;
    Tracking::Counters counters{std::make_shared<RecordingCounter>(1, calls), std::make_shared<RecordingCounter>(2, calls)};
    environment->current.multipleLineCounting = true;
    environment->current.zoneCount = 1;
    auto tracking = std::make_unique<Tracking>(environment, noCamera, counters, "tracking");
    tracking->init();
    frame(*tracking, {at(0, 0)});
    ASSERT_EQ(tracking->getTrackPeople().size(), 1U);
    // Each counter attached to the region adds one counting event to the person, so two counters
    // give 2.
    EXPECT_EQ(tracking->getTrackPeople()[0]->countingEvents.size(), 2U);
    EXPECT_FALSE(tracking->modeChanged());

    // A second zone row: the counter asks, is told so, and builds a new front end.
    environment->current.zoneCount = 2;
    // zoneCount went from 1 to 2, so modeChanged now answers true and logs the reason.
    EXPECT_TRUE(tracking->modeChanged());
    EXPECT_EQ(environment->trackingInfo.back(), "Number of ROIs changed");
    counters.push_back(std::make_shared<RecordingCounter>(3, calls));
    // The replacement gets three counters, and the new person below carries three counting events.
    tracking = std::make_unique<Tracking>(environment, noCamera, counters, "tracking");
    tracking->init();
    EXPECT_FALSE(tracking->modeChanged());
    frame(*tracking, {at(0, 0)});
    EXPECT_EQ(tracking->getTrackPeople()[0]->countingEvents.size(), 3U);
}

TEST_F(TrackingTest, ModeChangeOnInitReplacesTheTracker)
{
    Tracking tracking(environment, noCamera, "tracking");
    tracking.init();
    frame(tracking, {at(0, 0), at(2, 0)});
    ModeTrackerInterface* first = tracking.getTracker();
    ASSERT_EQ(tracking.getTrackPeople().size(), 2U);

    // Calling init again with unchanged settings keeps the tracker object, so its people survive.
    tracking.init(); // unchanged: the same tracker keeps its people
    EXPECT_EQ(tracking.getTracker(), first);
    EXPECT_EQ(tracking.getTrackPeople().size(), 2U);

    environment->current.legacyTracking = 1;
    // Switching to LegacyTracking 1 swaps in a TwoDModeTracker, drops all people and resets the
    // last button press time to 0.
    tracking.init();
    EXPECT_EQ(tracking.getTrackingMode(), 1);
    EXPECT_NE(dynamic_cast<TwoDModeTracker*>(tracking.getTracker()), nullptr);
    EXPECT_TRUE(tracking.getTrackPeople().empty());
    EXPECT_EQ(tracking.getLastButtonPressTime(), 0);

    // A value that names no tracker tracks as 0 does.
    environment->current.legacyTracking = 7;
    tracking.init();
    EXPECT_EQ(tracking.getTrackingMode(), 4);
    EXPECT_NE(tracking.getTracker(), nullptr);
    EXPECT_EQ(tracking.getSetupProblems().size(), 1U);

    environment->current.legacyTracking = 0;
    environment->current.queueCounting = 1;
    // queueCounting 1 with LegacyTracking 0 wraps a TrackAreaCounting in the ThreeDModeTracker.
    tracking.init();
    auto* area = dynamic_cast<ThreeDModeTracker*>(tracking.getTracker());
    ASSERT_NE(area, nullptr);
    EXPECT_NE(dynamic_cast<tckPpl::TrackAreaCounting*>(&area->getTracker()), nullptr);
    environment->current.queueCounting = 0;
    // Going back to queueCounting 0 must rebuild a working mode-4 tracker and clear the problem
    // left by LegacyTracking 7.
    tracking.init();
    ASSERT_NE(tracking.getTracker(), nullptr);
    EXPECT_EQ(tracking.getTrackingMode(), 4);
    frame(tracking, {at(0, 0)});
    EXPECT_EQ(tracking.getTrackPeople().size(), 1U);
    EXPECT_TRUE(tracking.getSetupProblems().empty());
}

TEST_F(TrackingTest, CallsBeforeInitAndBeforeTheFirstFrame)
{
    std::ostringstream debug;
    // Debug output goes into the stream, so the notices written by calls made too early can be
    // searched for.
    Debug::getInstance().setOutputForTesting(&debug, true);
    Tracking tracking(environment, noCamera, "tracking");
    // process before init only writes a notice; the run state stays 0.
    frame(tracking, {at(0, 0)});
    EXPECT_NE(debug.str().find("\nTracking init not yet run"), std::string::npos);
    EXPECT_EQ(tracking.getRunState(), 0);

    tracking.init();
    debug.str("");
    EXPECT_TRUE(tracking.getTrackPeople().empty());
    // Asking for people after init but before any process gives an empty list plus a notice.
    EXPECT_NE(debug.str().find("\nTracking process not yet run"), std::string::npos);
    frame(tracking, {at(0, 0)});
    // Run state 2 once a frame has been processed; from then on no notice is written.
    EXPECT_EQ(tracking.getRunState(), 2);
    debug.str("");
    EXPECT_EQ(tracking.getTrackPeople().size(), 1U);
    EXPECT_EQ(debug.str().find("not yet run"), std::string::npos);
}

TEST_F(TrackingTest, FilterRunsOnTheScaledPeriod)
{
    environment->current.speed = 1;
    Tracking tracking(environment, noCamera, "tracking");
    tracking.init();
    frame(tracking, {at(0, 0)});
    frame(tracking, {at(0.05F, 0)});
    // The reference cast throws std::bad_cast, failing the test, if the default tracker's people
    // are not People3d.
    auto& person = dynamic_cast<tckPpl::People3d&>(*tracking.getTrackPeople()[0]);
    // With speed 1 and a 0.1 frame, entry (0, 3) of the filter's transition matrix is 10. After
    // two frames the person's tracked time is 0.1, counted from its first frame.
    EXPECT_FLOAT_EQ(person.kalman.transitionMatrix.at<float>(0, 3), 10.0F);
    EXPECT_NEAR(person.trackedTime, 0.1F, 1e-6); // timings keep the real period

    environment->current.speed = 20;
    // The new speed is read on the next process without another init. With speed 20 and a 0.05
    // frame, entry (2, 5) becomes 100.
    frame(tracking, {at(0.1F, 0)}, 0.05F);
    EXPECT_FLOAT_EQ(person.kalman.transitionMatrix.at<float>(2, 5), 100.0F);
}

}
