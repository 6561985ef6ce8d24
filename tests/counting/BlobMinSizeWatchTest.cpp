/*
 * Tests a watch on the BlobMinSize setting. watch(size, checked) arms it. Each frame is then fed
 * through frame(dt, dropped blobs, head found). takeFinding() reports a finding once, and
 * getProblem() keeps its text until the setting changes. The cases show when dropped walkers add
 * up to a finding and when they do not.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "counting/BlobMinSizeWatch.h"

namespace {

using Dropped = std::vector<DetectionInterface::DroppedBlob>;

// 15 frames per second, so 30 frames make the 2 s the findings need.
constexpr float dt = 1.0F / 15.0F;

// What the detector reports in one frame.
struct Frame {
    Dropped dropped;
    bool headFound = false;
};

// A blob dropped at 1.3 m/s along the floor's y axis, at frame i.
DetectionInterface::DroppedBlob walker(int i)
{
    // Starts at y = -2.0 m and advances 1.3 / 15 ≈ 0.087 m per frame, with an area of 0.06 square
    // metres.
    return {{0.4F, -2.0F + 1.3F * dt * static_cast<float>(i)}, 0.06F};
}

// The frame (1-based) in which the watch made its finding, 0 for none.
int findingFrame(const std::function<Frame(int)>& frames, int count, bool checked = true)
{
    BlobMinSizeWatch watch;
    watch.watch(0.15F, checked);
    for (int i = 0; i < count; ++i) {
        const Frame f = frames(i);
        watch.frame(dt, f.dropped, f.headFound);
        if (watch.takeFinding())
            return i + 1;
    }
    // With no finding taken, the problem text must stay empty as well.
    EXPECT_TRUE(watch.getProblem().empty());
    return 0;
}

// The expected numbers come from counting dropped frames. Two frames of three (i % 3 != 0): by
// frame 45, 30 frames are dropped and 15 have a head. In the i % 20 < 15 case, the 5-frame gaps
// are 0.33 s, so dropped frames 0–14 and 20–34 reach 30 at frame 35. In the i % 35 < 15 case, the
// 20-frame gaps are 1.33 s and reset the sum.
TEST(BlobMinSizeWatchTest, OnlyPeopleMissedForASustainedTimeAreAFinding)
{
    const struct {
        const char* name;
        std::function<Frame(int)> frames;
        int count;
        bool checked;
        int finding;
    } cases[] = {
        {"a walker dropped in every frame: found after 2 s of frames", [](int i) { return Frame{{walker(i)}}; }, 300,
         true, 30},
        {"the same while the check does not apply", [](int i) { return Frame{{walker(i)}}; }, 300, false, 0},
        {"a still object of person height, dropped for a minute",
         [](int i) { return Frame{{{{1.0F + 0.02F * static_cast<float>(i % 3), 1.0F}, 0.004F}}}; }, 900, true, 0},
        {"a walker dropped in every third frame and found in the others",
         [](int i) { return i % 3 == 0 ? Frame{{walker(i)}} : Frame{{}, true}; }, 300, true, 0},
        {"a walker dropped in two frames of three: found once 2 s of frames are dropped",
         [](int i) { return i % 3 != 0 ? Frame{{walker(i)}} : Frame{{}, true}; }, 300, true, 45},
        {"people dropped while a corner of them enters, then found",
         [](int i) { return i % 40 < 3 ? Frame{{walker(i % 40)}} : Frame{{}, i % 40 < 35}; }, 1800, true, 0},
        {"drops more than a second apart do not add up",
         [](int i) { return i % 35 < 15 ? Frame{{walker(i)}} : Frame{}; }, 900, true, 0},
        {"drops less than a second apart do",
         [](int i) { return i % 20 < 15 ? Frame{{walker(i)}} : Frame{}; }, 900, true, 35},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.finding, findingFrame(c.frames, c.count, c.checked)) << c.name;
}

// After a finding, re-arming with the same value keeps the problem. A new value clears it, and
// with checked false thirty dropped frames give nothing.
TEST(BlobMinSizeWatchTest, AFindingStandsUntilTheSettingChanges)
{
    BlobMinSizeWatch watch;
    watch.watch(0.15F, true);
    for (int i = 0; i < 30; ++i)
        watch.frame(dt, {walker(i)}, false);
    EXPECT_TRUE(watch.takeFinding());
    EXPECT_FALSE(watch.takeFinding());
    EXPECT_EQ(watch.getProblem(), "BlobMinSize 0.15 drops the people in view: blobs of person height moving over "
                                  "the floor, up to 0.06 square metres, were dropped in 2 s of frames, more than a "
                                  "head was found in; people are missed");

    watch.watch(0.15F, true);
    EXPECT_FALSE(watch.getProblem().empty());
    watch.watch(0.1F, true);
    EXPECT_TRUE(watch.getProblem().empty());
    watch.watch(0.1F, false);
    for (int i = 0; i < 30; ++i)
        watch.frame(dt, {walker(i)}, false);
    EXPECT_FALSE(watch.takeFinding());
}

}
