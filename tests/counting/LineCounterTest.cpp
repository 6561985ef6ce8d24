/*
 * Exercises the line counter with scripted tracks. runTracks sets the in- and out-lines on a
 * CountingBench, lets each case change its parameters and refreshes the scaled settings. It then
 * builds and initialises a new LineCounter and hands it the tracks through runScriptedTracks,
 * starting at t0. runCases checks each case's in and out totals, the MetricIDs of the event rows,
 * every track's result and the frames that counted. The segment tests call the static geometry
 * helpers directly. The later tests drive process by hand to check pending crossings, logging
 * before the first frame and delivery of rows to the bus bridge.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "counting/LineCounter.h"
#include "tests/support/CountingBench.h"
#include "tests/support/ScriptedTracks.h"
#include "util/Debug.h"

using testsupport::CountingBench;
using Points = std::vector<cv::Point>;

namespace {

// Start time of every run. The staff row check below expects the frame of the fourth point of its
// track at t0 + 3.
constexpr std::time_t t0 = 1700000000;
// The in-line runs left to right along row 60: its forward side is up
// (smaller y). The out-line is the same line drawn the other way: its forward
// side is down.
const Points inLine{{20, 60}, {140, 60}};
// Worked numbers: inLine's direction (120, 0) gives the normal (0, -120), which points up. The
// reversed outLine gives (0, 120), which points down, so a person walking down crosses only the
// out-line forward.
const Points outLine{{140, 60}, {20, 60}};
// A box around the middle of the line, rows 40 to 80.
const Points box{{60, 40}, {100, 40}, {100, 80}, {60, 80}};
// A vertical exclusion line at column 50, drawn downwards: its forward side is right.
const Points exclusionLine{{50, 0}, {50, 119}};

using Configure = std::function<void(sqlDatabase::ParamTable&)>;

using Track = testsupport::ScriptedTrack;
using Outcome = testsupport::ScriptedOutcome;
using testsupport::metricsOf;

// The in- and out-line above, no u-turn zone, then the case's own settings;
// the tracks go through a fresh counter.
Outcome runTracks(CountingBench& bench, const std::vector<Track>& tracks, const Configure& setup = {})
{
    auto& environment = bench.params.getEnvironment();
    environment.getInLine() = inLine;
    environment.getOutLine() = outLine;
    // The u-turn cases show that with xUTurn off and no drawn zone a crossing is held until the
    // track ends. Setting it here lets the default cases count on the crossing frame.
    environment.getXUTurn() = true;
    if (setup)
        setup(bench.params);
    // The scaled settings are refreshed after the case's setup and before the counter is built, so
    // the counter sees the changed lines.
    bench.refreshScaled();
    LineCounter counter(environment, bench.params.getTracking(), bench.params.getScaledSetting(), bench.counting);
    counter.init();
    return testsupport::runScriptedTracks(bench, counter, tracks, t0);
}

// Points are the track's pixel positions in order. ends marks that the track finishes after its
// last point, which releases crossings held in a u-turn zone.
Track walk(Points points, bool ends = false)
{
    Track track;
    track.points = std::move(points);
    track.ends = ends;
    return track;
}

// One scenario; an empty setup keeps runTracks' defaults, and in and out are the expected totals.
struct Case {
    const char* name;
    std::vector<Track> tracks;
    Configure setup;
    int in, out;
    std::vector<int> metrics;     // MetricID of every EventRaw row, in order
    std::vector<int> results;     // areaCountState of each track
    std::vector<int> countFrames; // frames that counted
};

// Each case gets its own CountingBench, so counts, rows and settings never carry over from one
// case to the next. SCOPED_TRACE tags every failure with the case name.
void runCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingBench bench;
        const Outcome outcome = runTracks(bench, c.tracks, c.setup);
        EXPECT_EQ(c.in, outcome.in);
        EXPECT_EQ(c.out, outcome.out);
        EXPECT_EQ(c.metrics, metricsOf(outcome.events));
        EXPECT_EQ(c.results, outcome.results);
        EXPECT_EQ(c.countFrames, outcome.countFrames);
    }
}

TEST(LineCounterSegmentTest, CrossingsIncludeBothEndsOfSegmentAndStep)
{
    // Worked numbers: the direction is end minus start, (140 - 20, 60 - 60) = (120, 0). The normal
    // (0, -120) is that vector turned to point at smaller y, the forward side.
    const LineCounter::LineSegment segment({20, 60}, {140, 60});
    EXPECT_EQ(cv::Point(120, 0), segment.direction);
    EXPECT_EQ(cv::Point(0, -120), segment.normal);
    struct SegmentCase {
        const char* name;
        cv::Point prev, last;
        bool crosses;
    } cases[] = {
        {"through the middle, forward", {80, 62}, {80, 58}, true},
        {"through the middle, backward", {80, 58}, {80, 62}, false},
        {"through the start point", {20, 62}, {20, 58}, true},
        {"through the end point", {140, 62}, {140, 58}, true},
        {"just beyond the end", {141, 62}, {141, 58}, false},
        {"step ending on the segment", {80, 62}, {80, 60}, true},
        {"step starting on the segment", {80, 60}, {80, 58}, true},
        {"step short of the segment", {80, 63}, {80, 61}, false},
        {"step along the segment", {30, 60}, {50, 60}, false},
        {"no movement", {80, 60}, {80, 60}, false},
        {"slanted through the end point", {138, 62}, {142, 58}, true},
    };
    // Both end points belong to the segment, and a step that starts or ends exactly on it crosses.
    // A step lying along the segment, or not moving, never does; (141, y) misses the end at x =
    // 140 by one pixel.
    for (const SegmentCase& c : cases)
        EXPECT_EQ(c.crosses, LineCounter::vecIntersecTest(segment, c.prev, c.last)) << c.name;

    EXPECT_FALSE(LineCounter::vecIntersecTest(LineCounter::LineSegment({5, 5}, {5, 5}), {4, 6}, {6, 4}))
        << "a segment of zero length is never crossed";
    // One point yields no segment, and three points yield two, one for each neighbouring pair.
    EXPECT_TRUE(LineCounter::makeLine({{1, 1}}).empty());
    EXPECT_EQ(2U, LineCounter::makeLine({{0, 0}, {10, 0}, {10, 10}}).size());
}

TEST(LineCounterSegmentTest, PolylineCrossingThroughAVertexIsOnePassage)
{
    const Points polyline{{20, 60}, {80, 60}, {140, 30}};
    // The reversed polyline plays the out-line, so one call reports either line's forward
    // crossing: 1 for the line, 2 for the reversed one, 0 for none.
    const Points reversed(polyline.rbegin(), polyline.rend());
    const auto line = LineCounter::makeLine(polyline);
    const auto back = LineCounter::makeLine(reversed);
    // The step from (80, 64) to (80, 56) passes through the vertex (80, 60), shared by both
    // segments, yet it gives a single result.
    EXPECT_EQ(1, LineCounter::crossDirection(line, back, {80, 64}, {80, 56}));
    EXPECT_EQ(2, LineCounter::crossDirection(line, back, {80, 56}, {80, 64}));
    EXPECT_EQ(0, LineCounter::crossDirection(line, back, {10, 64}, {10, 56}));
    // Leaving the segment the step before ended on, the same way: the same passage.
    const cv::Point before(50, 64);
    // before is the point ahead of the step. The last step came from below and ended on the line
    // at (50, 60), so going on upward is the passage already seen and gives 0.
    EXPECT_EQ(0, LineCounter::crossDirection(line, back, {50, 60}, {50, 56}, &before));
    EXPECT_EQ(2, LineCounter::crossDirection(line, back, {50, 60}, {50, 64}, &before))
        << "turning back from the line is a crossing the other way";
}

TEST(LineCounterTest, CountsForwardCrossingsOfTheInAndOutLine)
{
    runCases({
        {"walks in", {walk({{80, 70}, {80, 64}, {80, 56}, {80, 50}})}, {}, 1, 0, {1}, {1}, {2}},
        {"walks out", {walk({{80, 50}, {80, 56}, {80, 64}, {80, 70}})}, {}, 0, 1, {2}, {2}, {2}},
        {"touches the start of the line", {walk({{20, 63}, {20, 57}})}, {}, 1, 0, {1}, {1}, {1}},
        {"passes beside the end of the line", {walk({{141, 63}, {141, 57}})}, {}, 0, 0, {}, {0}, {}},
        {"stops on the line, then goes on: one passage", {walk({{80, 63}, {80, 60}, {80, 57}})}, {}, 1, 0, {1}, {1},
         {1}},
        {"held on the line for frames (its point repeated), then goes on: one passage",
         {walk({{80, 63}, {80, 60}, {80, 60}, {80, 60}, {80, 57}, {80, 52}})}, {}, 1, 0, {1}, {1}, {1}},
        {"held on the line, then turns back: counted in and out", {walk({{80, 63}, {80, 60}, {80, 60}, {80, 63}})},
         {}, 1, 1, {1, 2}, {2}, {1, 3}},
        {"walks in, turns and walks out again", {walk({{80, 70}, {80, 50}, {80, 70}})}, {}, 1, 1, {1, 2}, {2}, {1, 2}},
        {"two people the opposite ways", {walk({{80, 70}, {80, 50}}), walk({{90, 50}, {90, 70}, {90, 75}})}, {}, 1,
         1, {1, 2}, {1, 2}, {1}},
        {"a backward crossing of the in-line alone is not counted and is forgotten",
         {walk({{80, 50}, {80, 70}})},
         [](sqlDatabase::ParamTable& p) { p.getEnvironment().getOutLine().clear(); },
         0,
         0,
         {},
         {5},
         {}},
        {"one step over both lines counts both (result 3, two rows)",
         {walk({{80, 65}, {80, 45}})},
         [](sqlDatabase::ParamTable& p) { p.getEnvironment().getOutLine() = {{20, 50}, {140, 50}}; },
         1,
         1,
         {1, 2},
         {3},
         {1}},
        {"a line of one point never counts",
         {walk({{80, 70}, {80, 50}})},
         [](sqlDatabase::ParamTable& p) {
             // A one-point line gives no segments, so the step over row 60 is never seen.
             p.getEnvironment().getInLine() = {{20, 60}};
             p.getEnvironment().getOutLine() = {{20, 60}};
         },
         0,
         0,
         {},
         {0},
         {}},
    });
}

TEST(LineCounterTest, NewPersonAheadOfACrossingOneDoesNotHideItsCrossing)
{
    // A tracker may list a person that has only its first point before one
    // that is crossing; the crossing is counted in the same frame.
    Track fresh = walk({{30, 100}});
    // firstFrame = 1 puts the fresh person's only point in the frame where the other person
    // reaches (80, 50). Its result stays 0 while the crossing still counts on frame 1.
    fresh.firstFrame = 1;
    Track crossing = walk({{80, 70}, {80, 50}});
    runCases({{"new person first", {fresh, crossing}, {}, 1, 0, {1}, {0, 1}, {1}}});
}

TEST(LineCounterTest, UTurnZoneHoldsCrossingsUntilThePersonLeavesOrEnds)
{
    const Configure uTurn = [](sqlDatabase::ParamTable& p) {
        // With xUTurn off, the drawn box acts as the u-turn zone, and crossings inside it wait
        // until the person leaves it or the track ends.
        p.getEnvironment().getXUTurn() = false;
        p.getEnvironment().getUTurnZone() = box;
    };
    runCases({
        {"crosses and comes back inside the zone: never counted",
         {walk({{80, 70}, {80, 55}, {80, 70}, {80, 75}}, true)},
         uTurn,
         0,
         0,
         {},
         {5},
         {}},
        {"crosses, then leaves the zone: counted once, when it leaves",
         {walk({{80, 70}, {80, 55}, {80, 45}, {80, 30}, {80, 20}})},
         uTurn,
         1,
         0,
         {1},
         {1},
         {3}},
        {"crosses and disappears inside the zone: counted when the track ends",
         {walk({{80, 70}, {80, 55}, {80, 50}, {80, 48}}, true)},
         uTurn,
         1,
         0,
         {1},
         {1},
         {3}},
        {"without xUTurn and without a drawn zone the floor space holds every crossing",
         {walk({{80, 70}, {80, 50}, {80, 45}, {80, 44}}, true)},
         [](sqlDatabase::ParamTable& p) { p.getEnvironment().getXUTurn() = false; },
         1,
         0,
         {1},
         {1},
         {3}},
    });
}

TEST(LineCounterTest, FilterZoneCountsOnlyAfterAnOddNumberOfBoundaryCrossings)
{
    const Configure filter = [](sqlDatabase::ParamTable& p) {
        p.getEnvironment().getIszone() = true;
        p.getEnvironment().getZone() = box;
    };
    runCases({
        {"starts inside the zone: not counted", {walk({{80, 70}, {80, 55}, {80, 50}})}, filter, 0, 0, {}, {0}, {}},
        {"enters the zone, then crosses", {walk({{80, 90}, {80, 75}, {80, 55}})}, filter, 1, 0, {1}, {1}, {2}},
        {"enters and leaves in one step over the line", {walk({{80, 90}, {80, 30}})}, filter, 0, 0, {}, {0}, {}},
        {"a zone of two points flips on every step",
         {walk({{80, 90}, {80, 75}, {80, 55}})},
         [](sqlDatabase::ParamTable& p) {
             p.getEnvironment().getIszone() = true;
             p.getEnvironment().getZone() = {{0, 0}, {10, 10}};
         },
         0,
         0,
         {},
         {0},
         {}},
    });
}

TEST(LineCounterTest, StaffNoiseAndExclusionLine)
{
    const Configure exclusion = [](sqlDatabase::ParamTable& p) {
        p.getEnvironment().getExclusionLineCounting() = true;
        p.getEnvironment().getExclusionLine() = exclusionLine;
    };
    const Configure cancel = [exclusion](sqlDatabase::ParamTable& p) {
        exclusion(p);
        p.getEnvironment().getExclusionCancelMode() = true;
    };
    Track staff = walk({{80, 70}, {80, 50}});
    // Staff (type 2, combine 21) and noise (type 0, combine 10) each get an event row for the
    // crossing, but neither adds to the in-count.
    staff.type = 2;
    staff.combine = 21;
    Track noise = walk({{80, 70}, {80, 50}});
    noise.type = 0;
    noise.combine = 10;
    // Comes from behind the exclusion line (column 50), then walks in.
    const Track behind = walk({{40, 70}, {55, 70}, {60, 65}, {60, 50}});
    // Steps over the exclusion line and back before walking in.
    const Track visits = walk({{55, 70}, {45, 70}, {55, 70}, {60, 50}});
    // In cancel mode, stepping back over the exclusion line undoes the staff mark, so visits
    // counts on frame 3. Without cancel mode, one step over the exclusion line is enough to make a
    // person staff.
    runCases({
        {"staff: a row, no count", {staff}, {}, 0, 0, {1}, {1}, {}},
        {"noise: a row, no count", {noise}, {}, 0, 0, {1}, {1}, {}},
        {"over the exclusion line first: counted as staff", {behind}, exclusion, 0, 0, {1}, {1}, {}},
        {"over the exclusion line and back, without cancel mode: still staff", {visits}, exclusion, 0, 0, {1}, {1},
         {}},
        {"over the exclusion line and back in cancel mode: counted", {visits}, cancel, 1, 0, {1}, {1}, {3}},
        {"over the exclusion line once in cancel mode: staff", {behind}, cancel, 0, 0, {1}, {1}, {}},
    });

    CountingBench bench;
    const Outcome outcome = runTracks(bench, {behind}, exclusion);
    ASSERT_EQ(1U, outcome.events.size());
    // The staff row's start and end are both t0 + 3, the frame of the fourth point, where the
    // in-line is crossed.
    EXPECT_EQ((CountingBench::Event{1, 1, 2, 21, 1, t0 + 3, t0 + 3}), outcome.events[0])
        << "staff row: type 2, staff digit set, frame time as start and end";
}

TEST(LineCounterTest, TrackerAndModeSettings)
{
    Track still = walk({{80, 70}, {80, 50}});
    // moved = false marks the track as not having moved far enough yet, so its crossing is held
    // rather than counted.
    still.moved = false;
    Track stillThenMoving = walk({{80, 70}, {80, 50}, {80, 45}});
    stillThenMoving.moved = false;
    Track settled = walk({{80, 70}, {80, 50}});
    settled.area = true;
    settled.areaCounted = true;
    // queueCounting = 2 selects stay counting, where a person the stay tracker has marked as area
    // counted is skipped.
    const Configure stay = [](sqlDatabase::ParamTable& p) { p.getEnvironment().getQueueCounting() = 2; };
    runCases({
        {"not moved far enough yet: not counted", {still}, {}, 0, 0, {}, {5}, {}},
        {"without the track-period filter a person that has not moved counts", {still},
         [](sqlDatabase::ParamTable& p) { p.getTracking().getTrackPeriodFilter() = false; }, 1, 0, {1}, {1}, {1}},
        {"two-dimensional tracker: counted, no rows", {walk({{80, 70}, {80, 50}})},
         [](sqlDatabase::ParamTable& p) { p.getTracking().getLegacyTracking() = 1; }, 1, 0, {}, {1}, {1}},
        {"stay counting: a person the stay tracker excluded is not counted", {settled}, stay, 0, 0, {}, {5}, {}},
    });

    // The pending crossing of a person that has not moved yet is kept: it
    // counts on the first frame after the tracker clears the flag.
    CountingBench bench;
    auto& environment = bench.params.getEnvironment();
    environment.getInLine() = inLine;
    environment.getOutLine() = outLine;
    environment.getXUTurn() = true;
    bench.refreshScaled();
    LineCounter counter(environment, bench.params.getTracking(), bench.params.getScaledSetting(), bench.counting);
    counter.init();
    auto person = CountingBench::person({{80, 70}, {80, 50}});
    // The crossing is found but measuringMove is still set, so nothing counts and inLineState
    // stays forwardPending.
    counter.process({person}, t0);
    EXPECT_EQ(0, counter.getInCount());
    EXPECT_EQ(LineCounter::forwardPending, person->inLineState);
    // Clearing the flag and adding one more point lets the next process call count the pending
    // crossing; inLineState then returns to noCrossing.
    person->measuringMove = false;
    person->appendToPath(tckCmn::humanPoint(80, 45));
    counter.resetCounting();
    counter.process({person}, t0 + 1);
    EXPECT_EQ(1, counter.getInCount());
    EXPECT_EQ(LineCounter::noCrossing, person->inLineState);
}

TEST(LineCounterTest, CountsAreReadBeforeTheFirstFrame)
{
    CountingBench bench;
    std::ostringstream console;
    // Debug output goes into the stream so the logged text can be compared exactly.
    Debug::getInstance().setOutputForTesting(&console, true);
    LineCounter counter(bench.params.getEnvironment(), bench.params.getTracking(), bench.params.getScaledSetting(),
                        bench.counting);
    counter.init();
    EXPECT_EQ(0, counter.getInCount());
    EXPECT_EQ(0, counter.getOutCount());
    counter.process({}, t0);
    EXPECT_EQ(0, counter.getInCount());
    Debug::getInstance().setOutputForTesting(nullptr, false);
    // The message appears twice, once for each count read before the first process call. The read
    // after that call prints nothing.
    EXPECT_EQ("\nline counter process not yet run\n\nline counter process not yet run\n", console.str());
}

TEST(LineCounterTest, EventsReachTheBusBridge)
{
    CountingBench bench;
    const Outcome outcome = runTracks(bench, {walk({{80, 70}, {80, 50}}), walk({{90, 50}, {90, 70}})});
    // settlePoster is called before reading so that the posted rows have reached the recorded bus
    // messages.
    bench.settlePoster();
    const auto messages = bench.busMessages();
    ASSERT_EQ(2U, messages.size());
    // Each event row becomes one bus message, in order: the walk-in with MetricId 1, then the
    // walk-out with MetricId 2.
    EXPECT_EQ("qzr-eventrawdata", messages[0].first);
    EXPECT_NE(std::string::npos, messages[0].second.find("\"MetricId\":1"));
    EXPECT_NE(std::string::npos, messages[1].second.find("\"MetricId\":2"));
    EXPECT_EQ(2U, outcome.events.size());
}

}
