#include <gtest/gtest.h>

#include <functional>

#include "counting/AreaCountingCounter.h"
#include "tests/support/CountingBench.h"
#include "tests/support/ScriptedTracks.h"

using testsupport::CountingBench;
using testsupport::metricsOf;
using Track = testsupport::ScriptedTrack;
using Points = std::vector<cv::Point>;

namespace {

constexpr std::time_t t0 = 1700000000;

// The area lies between two horizontal lines: the in-line along row 80,
// forward up, and the out-line along row 40, forward up as well, so a person
// walking up through the area enters over the in-line and leaves over the
// out-line. A vertical exclusion line at column 30, forward to the right.
void drawArea(sqlDatabase::ParamTable& params)
{
    auto& environment = params.getEnvironment();
    environment.getInLine() = {{20, 80}, {140, 80}};
    environment.getOutLine() = {{20, 40}, {140, 40}};
    environment.getExclusionLine() = {{30, 0}, {30, 119}};
    environment.getXUTurn() = true;
    environment.getFrameCounted() = 10.0F;
}

Track areaWalk(Points points, float areaTime = 0.0F, float trackedTime = 5.0F)
{
    Track track;
    track.points = std::move(points);
    track.ends = true;
    track.area = true;
    track.areaTime = areaTime;
    track.trackedTime = trackedTime;
    return track;
}

struct Case {
    const char* name;
    Track track;
    bool exclusion;
    int in, out;
    std::vector<int> metrics;
    int result;
    bool decided;
};

TEST(AreaCountingCounterTest, DecidesOnceWhenTheTrackEnds)
{
    const Points walksIn{{80, 90}, {80, 70}, {80, 60}};
    const Points walksOut{{80, 60}, {80, 50}, {80, 30}};
    const Points through{{80, 90}, {80, 70}, {80, 50}, {80, 30}};
    const Points stays{{80, 60}, {82, 60}, {84, 60}};
    // From the right of the exclusion line over it to the left and back (state 4).
    const Points aroundExclusion{{35, 60}, {25, 60}, {35, 60}};
    // Over the exclusion line from the left (state 2).
    const Points fromTheLeft{{25, 60}, {35, 60}, {40, 60}};
    // Over the exclusion line from the right (state 3).
    const Points fromTheRight{{35, 60}, {25, 60}, {24, 60}};

    Track noise = areaWalk(walksIn);
    noise.type = 0;
    noise.combine = 10;
    Track still = areaWalk(walksIn, 6.0F);
    still.moved = false;
    Track plain = areaWalk(walksIn);
    plain.area = false;

    const std::vector<Case> cases = {
        {"walks in", areaWalk(walksIn), false, 1, 0, {1}, 1, true},
        {"walks out", areaWalk(walksOut), false, 0, 1, {2}, 2, true},
        {"in and out within 10 s of tracking: decided, not counted", areaWalk(through, 0.0F, 10.0F), false, 0, 0, {},
         0, true},
        {"in and out after more than 10 s", areaWalk(through, 0.0F, 10.5F), false, 1, 1, {1, 2}, 3, true},
        {"has not moved", still, false, 0, 0, {}, 5, true},
        {"stays half the dwell time: undecided", areaWalk(stays, 6.0F), false, 0, 0, {}, 5, false},
        {"stays longer than the dwell time: a visit, no rows", areaWalk(stays, 10.5F), false, 1, 1, {}, 3, true},
        {"noise walking in: a row, no count, undecided result", noise, false, 0, 0, {1}, 0, true},
        {"exclusion line crossed both ways, in the area long enough", areaWalk(aroundExclusion, 6.0F), true, 0, 0, {},
         5, true},
        {"exclusion line crossed both ways, not long enough: left undecided", areaWalk(aroundExclusion, 4.0F), true,
         0, 0, {}, 0, false},
        {"came over the exclusion line from the left and stayed: a visit", areaWalk(fromTheLeft, 6.0F), true, 1, 1,
         {}, 3, true},
        {"came over the exclusion line from the right and stayed: excluded", areaWalk(fromTheRight, 6.0F), true, 0, 0,
         {}, 5, true},
        {"the exclusion line is ignored when switched off", areaWalk(fromTheRight, 6.0F), false, 0, 0, {}, 5, false},
        {"a person of another tracker is passed over", plain, false, 0, 0, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingBench bench;
        drawArea(bench.params);
        bench.params.getEnvironment().getExclusionLineCounting() = c.exclusion;
        bench.refreshScaled();
        AreaCountingCounter counter(bench.params.getEnvironment(), bench.params.getTracking(),
                                    bench.params.getScaledSetting(), bench.counting);
        counter.init();
        EXPECT_EQ(10.0F, counter.getAreaFrameCounted());
        const auto outcome = testsupport::runScriptedTracks(bench, counter, {c.track}, t0);
        EXPECT_EQ(c.in, outcome.in);
        EXPECT_EQ(c.out, outcome.out);
        EXPECT_EQ(c.metrics, metricsOf(outcome.events));
        EXPECT_EQ(c.result, outcome.results.front());
        const auto* area = dynamic_cast<const tckPpl::PeopleAreaCounting*>(outcome.people.front().get());
        EXPECT_EQ(c.decided, area != nullptr && area->areaCounted);
    }
}

TEST(AreaCountingCounterTest, FollowsLineAndExclusionStatesOverTheWholeTrack)
{
    CountingBench bench;
    drawArea(bench.params);
    bench.params.getEnvironment().getExclusionLineCounting() = true;
    bench.refreshScaled();
    AreaCountingCounter counter(bench.params.getEnvironment(), bench.params.getTracking(),
                                bench.params.getScaledSetting(), bench.counting);
    counter.init();
    auto person = CountingBench::areaPerson({{80, 30}});
    person->measuringMove = false;
    struct Step {
        cv::Point to;
        int areaCross;
        int exclusion;
    } steps[] = {
        {{80, 50}, 0, 0},  // down over the out-line: only the drawn direction counts
        {{80, 35}, 2, 0},  // up over the out-line
        {{80, 85}, 2, 0},  // down over both: nothing
        {{80, 70}, 3, 0},  // up over the in-line after the out-line
        {{25, 70}, 3, 3},  // over the exclusion line to the left
        {{35, 70}, 3, 4},  // and back to the right
        {{35, 90}, 3, 4},
    };
    for (const Step& step : steps) {
        person->appendToPath(tckCmn::humanPoint(step.to.x, step.to.y));
        counter.process({person}, t0);
        EXPECT_EQ(step.areaCross, person->areaCrossState) << step.to;
        EXPECT_EQ(step.exclusion, person->exclusionState) << step.to;
    }
    EXPECT_EQ(0, counter.getInCount());
    EXPECT_TRUE(bench.events().empty());
}

}
