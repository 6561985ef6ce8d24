/*
 * Tests the MHTTracker adapter, which turns per-frame detections into tracked people, using a fake
 * environment and recording counters. at builds a detection whose pixel is a linear function of
 * its position, and the fixture numbers frames itself. The tests cover path building and ageing
 * out, frames without detections, which counter form is called, bounded memory over a long run,
 * and reaching the adapter through Tracking when legacy tracking is 3.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/support/TrackingFakes.h"
#include "tracking/EventTriggerClassInterface.h"
#include "tracking/MhtModeTracker.h"
#include "tracking/Tracking.h"
#include "tracking/mht/CORNER_TRACK_MHT.h"
#include "tracking/mht/MHTTracker.h"

using testsupport::FakeTrackerEnvironment;
using testsupport::RecordingCounter;
using namespace mht;

namespace {

// The camera geometry of a device that has none yet.
std::shared_ptr<ThreeDCalculation::Camera> noCamera;

tckCmn::humanPoint at(float x, float y)
{
    tckCmn::humanPoint p;
    p.position = {x, y};
    p.height = 1.7F;
    // 40 pixels per metre offset by (80, 60), e.g. position (0.5, 0.5) gives pixel (100, 80).
    p.pixel = {80 + static_cast<int>(x * 40.0F), 60 + static_cast<int>(y * 40.0F)};
    return p;
}

class MHTTrackerTest : public ::testing::Test {
protected:
    void frame(MHTTracker& tracker, const std::vector<tckCmn::humanPoint>& points)
    {
        // frameNumber is incremented before use, so the first frame is 1.
        tracker.process(CORNERLIST(points, ++frameNumber));
    }
    // A walker along x, 0.1 m per frame.
    void walk(MHTTracker& tracker, int frames, int missed = -1)
    {
        // The step whose index equals missed gets an empty frame; the default -1 never matches.
        for (int k = 0; k < frames; ++k) {
            if (k == missed)
                frame(tracker, {});
            else
                frame(tracker, {at(0.1F * static_cast<float>(k), 0.5F)});
        }
    }

    std::shared_ptr<FakeTrackerEnvironment> environment = std::make_shared<FakeTrackerEnvironment>();
    int frameNumber = 0;
};

TEST_F(MHTTrackerTest, TrackBecomesAPersonWithOnePathPointPerStepAndAMissRepeatingThePixel)
{
    MHTTracker tracker(environment, {});
    // 30 steps with step 12 empty must give exactly one person, id 1.
    walk(tracker, 30, 12);
    ASSERT_EQ(1U, tracker.getPeople().size());
    const tckCmn::People& person = *tracker.getPeople().front();
    EXPECT_EQ(1, person.id);
    const auto& path = person.getPath();
    // Decisions lag the N-scan window.
    ASSERT_GE(path.size(), 15U);
    ASSERT_LE(path.size(), 30U);
    // Path index i equals walk step k: the missed step has a NaN position and repeats the previous
    // pixel, every other step lies at x = 0.1*i with the pixel at() computes.
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i == 12) {
            EXPECT_TRUE(std::isnan(path[i].position.x));
            EXPECT_EQ(path[11].pixel, path[i].pixel);
        } else {
            EXPECT_FLOAT_EQ(0.1F * static_cast<float>(i), path[i].position.x) << i;
            EXPECT_EQ(at(0.1F * static_cast<float>(i), 0.5F).pixel, path[i].pixel) << i;
        }
    }
    EXPECT_FALSE(person.measuringMove); // it has walked more than the minimum distance

    // Without detections the track ages out: the person is marked, then removed.
    bool marked = false;
    // Up to 40 empty frames: the person must be seen flagged deletable on some frame before the
    // list empties.
    for (int k = 0; k < 40 && !tracker.getPeople().empty(); ++k) {
        frame(tracker, {});
        marked = marked || (!tracker.getPeople().empty() && tracker.getPeople().front()->deletable);
    }
    EXPECT_TRUE(marked);
    EXPECT_TRUE(tracker.getPeople().empty());
}

TEST_F(MHTTrackerTest, FrameWithoutDetectionsStillScansButKeepsNoHistory)
{
    MHTTracker tracker(environment, {});
    frame(tracker, {at(0, 0)});
    // After one detection frame the counter reads 2 and history holds one entry; an empty frame
    // still moves published and engine time to 2 but leaves counter and history unchanged.
    EXPECT_EQ(2, tracker.getFrameCounter());
    EXPECT_EQ(1U, tracker.getHistory().size());
    frame(tracker, {});
    EXPECT_EQ(2, tracker.getFrameCounter());
    EXPECT_EQ(1U, tracker.getHistory().size());
    EXPECT_EQ(2, tracker.getPublishedTime());
    EXPECT_EQ(2, tracker.getEngine().getCurrentTime());
}

// The per-point form of the region counters is the only one the adapter
// calls (the per-person form, which the line counters implement, is never
// reached from it); kinds 1 and 2 confirm at once, kind 3 after a second,
// other kinds get no event.
TEST_F(MHTTrackerTest, RegionCountersGetStepCallsOnly)
{
    // Three counters with metric ids 1, 3 and 4 write to one shared call log.
    std::vector<RecordingCounter::Call> log;
    auto in = std::make_shared<RecordingCounter>(1, log);
    auto dwell = std::make_shared<RecordingCounter>(3, log);
    auto queue = std::make_shared<RecordingCounter>(4, log);
    MHTTracker tracker(environment, {in, dwell, queue});
    walk(tracker, 25);
    ASSERT_EQ(1U, tracker.getPeople().size());
    const auto& person = *tracker.getPeople().front();
    ASSERT_EQ(2U, person.countingEvents.size());
    EXPECT_EQ(in, person.countingEvents[0].counter);
    EXPECT_EQ(0.0F, person.countingEvents[0].trigger->getConfirmDelay());
    EXPECT_EQ(dwell, person.countingEvents[1].counter);
    EXPECT_EQ(1.0F, person.countingEvents[1].trigger->getConfirmDelay());

    ASSERT_FALSE(log.empty());
    for (const auto& call : log) {
        EXPECT_FALSE(call.perPerson);
        EXPECT_NE(4, call.metricId);
    }
    const auto& path = person.getPath();
    // The step form is called once per path step after the first: the first call pairs path[1]
    // with (-1, -1) as the missing previous pixel, each later call pairs a pixel with the one
    // before it.
    ASSERT_EQ(path.size() - 1, in->steps.size());
    EXPECT_EQ(std::make_pair(path[1].pixel, cv::Point(-1, -1)), in->steps[0]);
    EXPECT_EQ(std::make_pair(path[2].pixel, path[1].pixel), in->steps[1]);
}

TEST_F(MHTTrackerTest, LongRunStaysBounded)
{
    MHTTracker tracker(environment, {});
    std::mt19937 random(9);
    std::uniform_real_distribution<float> clutter(0.0F, 4.0F);
    // One person paces x from 0 to 1 and back every 80 frames on y = 0; the other moves along y at
    // x = 2 and is missing every fifth frame; clutter at y in [6, 10) comes every sixth frame.
    const int maxDepth = tracker.getSettings().maxDepth;
    std::size_t largestPath = 0;
    for (int k = 0; k < 1500; ++k) {
        std::vector<tckCmn::humanPoint> points;
        // Two people pacing back and forth for ever, one of them never seen every 5th frame.
        const float phase = static_cast<float>(k % 80) / 40.0F;
        const float x = phase < 1.0F ? phase : 2.0F - phase;
        points.push_back(at(x, 0.0F));
        if (k % 5 != 0)
            points.push_back(at(2.0F, 2.0F + x));
        if (k % 6 == 0)
            points.push_back(at(clutter(random), 6.0F + clutter(random)));
        frame(tracker, points);
        for (const auto& p : tracker.getPeople())
            largestPath = std::max(largestPath, p->getPath().size());
    }
    // Memory must not grow with the 1500 frames: history, path length, false alarms, track
    // elements and tree count all stay under fixed bounds while both people keep one path for the
    // whole run.
    EXPECT_LE(tracker.getHistory().size(), static_cast<std::size_t>(2 * maxDepth));
    EXPECT_LE(largestPath, tckCmn::People::maximumTraceMeasuredSize);
    EXPECT_GE(largestPath, 1000U); // the pacing people live the whole run
    auto& engine = tracker.getEngine();
    EXPECT_LE(engine.getRecordedFalseAlarms().size(), static_cast<std::size_t>(maxDepth + 3));
    for (const auto& track : engine.getRecordedTracks())
        EXPECT_LE(track.elements.size(), static_cast<std::size_t>(4 * maxDepth));
    EXPECT_LE(engine.getTrees().getLength(), 40);
}

TEST_F(MHTTrackerTest, TrackingModeThreeFeedsTheAdapter)
{
    // Legacy tracking value 3 makes Tracking choose the MHT mode tracker.
    environment->current.legacyTracking = 3;
    Tracking tracking(environment, noCamera, "tracking");
    tracking.init();
    auto* mode = dynamic_cast<MhtModeTracker*>(tracking.getTracker());
    ASSERT_NE(nullptr, mode);
    // Front-end frames run 0 to 19 with one detection moving 0.1 along x each frame, so the last
    // recorded corner frame is 20.
    for (unsigned short n = 0; n < 20; ++n) {
        std::vector<tckCmn::humanPoint> detections{at(0.1F * n, 0.0F)};
        tracking.process(0.1F, detections, nullptr, n);
    }
    ASSERT_EQ(1U, tracking.getTrackPeople().size());
    EXPECT_EQ(nullptr, tracking.getSecondTrackPeople());
    // Corner frame numbers are the front end's plus one.
    EXPECT_EQ(20, mode->getTracker().getHistory().back().frameNumber);
}

}
