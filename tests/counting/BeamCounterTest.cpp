/*
 * Tests the beam counter by feeding it grey frames of 160 x 120 in which two rectangles change
 * brightness as a script says, one character per frame, and comparing the per-frame result string.
 * The fixture keeps both grey levels between frames, so each script step flips a level relative to
 * the previous frame. Each case sets the beam parameters and then builds a fresh counter through
 * makeCounter. The second test also checks that beam rectangles are clipped to the image and that
 * the history and flag lists stay bounded.
 */
#include <gtest/gtest.h>

#include <string>

#include "counting/BeamCounter.h"
#include "params/ParamTable.h"
#include "tests/support/AnalyzerTestBed.h"

using testsupport::AnalyzerTestBed;

namespace {

// Drives the beam step with grey images of 160 x 120 in which each beam's
// rectangle flips between two grey levels whenever the script says so.
// Script: one character per frame, '.' nothing changes, '1' beam 1 changes,
// '2' beam 2 changes, 'b' both. The result has one character per frame:
// 'i' counted in, 'o' counted out, '.' nothing.
class BeamCounterTest : public ::testing::Test {
protected:
    std::string run(BeamCounter& counter, const std::string& script)
    {
        std::string counted;
        for (char step : script) {
            if (step == '1' || step == 'b')
                levelOne = levelOne == 100 ? 150 : 100;
            if (step == '2' || step == 'b')
                levelTwo = levelTwo == 100 ? 150 : 100;
            // The background of 60 differs from both levels. The two rectangles match the default
            // beam zones, with beam 2 at row 30 directly above beam 1 at row 50.
            cv::Mat grey(120, 160, CV_8UC1, cv::Scalar(60));
            grey(cv::Rect(50, 50, 80, 20)).setTo(levelOne);
            grey(cv::Rect(50, 30, 80, 20)).setTo(levelTwo);
            counter.processGrey(grey);
            EXPECT_LE(counter.getBeamOneHistory().size(), 9U) << "a history of 10 keeps at most 9 entries";
            // The counts are read after every frame and are expected to be 1 only on the frame
            // that counted. This makes each character this frame's result rather than a running
            // total.
            counted += counter.getInCount() == 1 ? 'i' : counter.getOutCount() == 1 ? 'o' : '.';
            EXPECT_FALSE(counter.getInCount() == 1 && counter.getOutCount() == 1);
        }
        return counted;
    }

    std::unique_ptr<BeamCounter> makeCounter()
    {
        auto counter = std::make_unique<BeamCounter>(bench.services(), bench.geometry, BeamCounter::DataFiles{});
        counter->init();
        return counter;
    }

    AnalyzerTestBed bench;
    // Each case resets both levels to 100 before running its script.
    int levelOne = 100;
    int levelTwo = 100;
};

std::string quiet(int frames)
{
    return std::string(static_cast<std::size_t>(frames), '.');
}

}

TEST_F(BeamCounterTest, OrderOfTheBrokenBeamsGivesTheDirection)
{
    struct Case {
        const char* name;
        int historyTwo;
        int inLimit;
        std::string script;
        std::string expected;
    };
    // Worked example for the first case: frames 0 to 9 are quiet, beam 2 flips at frame 10 and
    // beam 1 at frames 15 and 16. The in lands on frame 15, and frame 16 adds nothing. In the
    // fifth case the second in falls at frame 35, twenty frames after the first, so a limit of 50
    // suppresses it while a limit of 5 lets it count.
    const Case cases[] = {
        {"beam 2 then beam 1 is an in; the same crossing on the next frame counts once", 10, 50,
         quiet(10) + "2" + quiet(4) + "11", quiet(15) + "i."},
        {"beam 1 then beam 2 is an out, once", 10, 50, quiet(10) + "1" + quiet(4) + "22", quiet(15) + "o."},
        {"the first frame never counts; both at once with short histories: the oldest beam-2 entry is the first "
         "frame's zero",
         10, 50, "bb" + quiet(3), quiet(5)},
        {"a beam-2 history of one entry: both at once is an in", 2, 50, "bb", ".i"},
        {"a second in within the last 50 frames is suppressed", 10, 50,
         quiet(10) + "2" + quiet(4) + "1" + quiet(14) + "2" + quiet(4) + "1", quiet(15) + "i" + quiet(20)},
        {"with a list of 5 the second in counts", 10, 5, quiet(10) + "2" + quiet(4) + "1" + quiet(14) + "2" + quiet(4) + "1",
         quiet(15) + "i" + quiet(19) + "i"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bench.params().getBeam().getDeltaDequeBeamTwo() = c.historyTwo;
        bench.params().getBeam().getCountListSizeLimit() = c.inLimit;
        auto counter = makeCounter();
        levelOne = levelTwo = 100;
        EXPECT_EQ(c.expected, run(*counter, c.script));
    }
}

TEST_F(BeamCounterTest, RectanglesAreClippedAndListsStayBounded)
{
    auto& beam = bench.params().getBeam();
    EXPECT_EQ(cv::Rect(50, 50, 80, 20), beam.getBeamZone1()) << "the rectangles have working defaults";
    EXPECT_EQ(cv::Rect(50, 30, 80, 20), beam.getBeamZone2());
    beam.getBeamZone1() = {150, 110, 80, 20};
    beam.getBeamZone2() = {-500, -500, 10, 10};
    auto counter = makeCounter();
    run(*counter, "12b12");
    // Zone 1 at (150, 110), 80 x 20, clipped to the 160 x 120 image leaves 10 x 10. Zone 2 lies
    // wholly outside the image and becomes empty.
    EXPECT_EQ(cv::Rect(150, 110, 10, 10), counter->getBeamOne());
    EXPECT_TRUE(counter->getBeamTwo().empty());
    EXPECT_EQ(0.0, counter->getBeamTwoHistory().back()) << "a beam outside the image has no pixels";

    beam.getBeamZone1() = {50, 50, 80, 20};
    beam.getBeamZone2() = {50, 30, 80, 20};
    counter = makeCounter();
    run(*counter, quiet(60));
    // As with the history of 10 keeping 9 entries, each list holds one fewer than its limit. A
    // limit of 5 leaves 4, and a limit of 0 still leaves 1.
    EXPECT_EQ(49U, counter->getInFlags().size());
    EXPECT_EQ(49U, counter->getOutFlags().size());
    beam.getCountListSizeLimit() = 5;
    beam.getOutListSizeLimit() = 0;
    run(*counter, quiet(1));
    EXPECT_EQ(4U, counter->getInFlags().size()) << "a lowered limit trims the list";
    EXPECT_EQ(1U, counter->getOutFlags().size());

    // Histories of one entry or none still leave the newest entry to judge.
    beam.getDeltaDequeBeamOne() = 0;
    beam.getDeltaDequeBeamTwo() = -3;
    counter = makeCounter();
    EXPECT_EQ(quiet(4), run(*counter, "12b."));
    EXPECT_EQ(1U, counter->getBeamOneHistory().size());
}
