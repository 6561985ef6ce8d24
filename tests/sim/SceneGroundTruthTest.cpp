/*
 * Checks SceneGroundTruth, which turns a SceneScript into per-frame head positions and line
 * crossings for a renderer's rig. crossDirection classifies one step between two head points
 * against a polyline. frame projects the people present at a time into grid, working and raw
 * pixels. crossings walks the frames and tallies directions, and toJson packs frames, people,
 * crossings and region lines into one document. The renderer helper sets only the frame size and
 * seed 1, so the expected numbers follow from the rig's defaults.
 */
#include <gtest/gtest.h>

#include "sim/SceneGroundTruth.h"

using stereoSim::SceneGroundTruth;
using stereoSim::SceneScript;
using stereoSim::StereoRig;
using stereoSim::StereoSceneRenderer;

namespace {

// The default 1920 x 720 frame gives two 960 x 720 raw halves, the size at which the raw principal
// point lands at (480, 360).
StereoSceneRenderer renderer(const StereoRig& rig, cv::Size frame = {1920, 720})
{
    StereoSceneRenderer::Settings s;
    s.frameSize = frame;
    return StereoSceneRenderer(rig, s, 1);
}

}

TEST(SceneGroundTruthTest, CrossDirectionOfOneStep)
{
    using D = SceneGroundTruth::Direction;
    // across is the horizontal line y = 60 drawn left to right. bent is a V whose two segments
    // slope in opposite directions.
    const std::vector<cv::Point2d> across = {{0, 60}, {159, 60}};
    const std::vector<cv::Point2d> bent = {{20, 20}, {80, 60}, {140, 20}};
    struct Case {
        std::string name;
        cv::Point2d prev, last;
        std::vector<cv::Point2d> line;
        D expected;
    };
    // Direction depends on the segment's orientation. With a left-to-right line, moving up the
    // image is in and moving down is out. A step that ends on the line counts only as out, and a
    // step that starts on it counts only as in, so a stop on the line is counted once, on the
    // leaving step. Steps beyond an end point or along the line give none, and an end point itself
    // still counts.
    const std::vector<Case> cases = {
        {"up the image is in", {80, 70}, {80, 50}, across, D::in},
        {"down the image is out", {80, 50}, {80, 70}, across, D::out},
        {"beside the line", {170, 70}, {170, 50}, across, D::none},
        {"through the end point", {159, 61}, {159, 59}, across, D::in},
        {"along the line", {10, 60}, {90, 60}, across, D::none},
        {"stops on the line: not yet", {80, 70}, {80, 60}, across, D::none},
        {"leaves the line forward", {80, 60}, {80, 50}, across, D::in},
        {"reaches the line going back", {80, 50}, {80, 60}, across, D::out},
        {"leaves the line backward", {80, 60}, {80, 70}, across, D::none},
        {"reversed line swaps", {80, 70}, {80, 50}, {{159, 60}, {0, 60}}, D::out},
        {"second segment of a polyline", {120, 45}, {120, 30}, bent, D::in},
        {"first segment of a polyline", {50, 30}, {50, 45}, bent, D::out},
        {"no line", {80, 70}, {80, 50}, {}, D::none},
        {"degenerate segment", {80, 70}, {80, 50}, {{80, 60}, {80, 60}}, D::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, SceneGroundTruth::crossDirection(c.prev, c.last, c.line)) << c.name;
}

TEST(SceneGroundTruthTest, HeadPixelsFollowTheRig)
{
    const StereoRig rig;
    const auto r = renderer(rig);
    SceneGroundTruth::Settings settings;
    // With a 320 x 240 working size, the grid is 160 x 120 (principal point (80, 60)) and the
    // working principal point is (160, 120).
    settings.working = cv::Size(320, 240);
    const SceneGroundTruth truth(r, settings);
    SceneScript scene;
    scene.addPerson(SceneScript::stander(1, 1.7, {0, 0}, 0, 0, 1));
    scene.addPerson(SceneScript::stander(2, 1.6, {0.5, -0.3}, 0, 0.5, 1));
    scene.addPerson(SceneScript::stander(3, 1.6, {4.0, 0}, 0, 0, 1));
    // frame lists people who are present even when they fall outside the grid. inGrid tells the
    // two apart.
    const auto at0 = truth.frame(scene, 0.2);
    ASSERT_EQ(2u, at0.size()) << "person 2 is not there yet";
    // Straight below the left camera: the principal points.
    EXPECT_LT(cv::norm(at0[0].headGrid - cv::Point2d(80, 60)), 1e-9);
    EXPECT_LT(cv::norm(at0[0].headWorking - cv::Point2d(160, 120)), 1e-9);
    EXPECT_LT(cv::norm(at0[0].headRaw - cv::Point2d(480, 360)), 1e-9);
    EXPECT_TRUE(at0[0].inGrid);
    EXPECT_FALSE(at0[1].inGrid) << "4 m to the side is outside the rectified view";
    EXPECT_EQ(3, at0[1].id);

    const auto at1 = truth.frame(scene, 0.7);
    ASSERT_EQ(3u, at1.size());
    const auto& p = at1[1];
    EXPECT_EQ(2, p.id);
    EXPECT_DOUBLE_EQ(1.6, p.height);
    EXPECT_EQ(cv::Point2d(0.5, -0.3), p.floor);
    // Pinhole check: the head sits z = ceiling − height below the camera. For a head 0.5 m to one
    // side and 0.3 m to the other, grid x = 80 + f·0.5/z and grid y = 60 − f·0.3/z, so image y
    // runs against world y.
    const double f = rig.workingProjection(10, StereoRig::fileSize)(0, 0);
    const double z = rig.getCeilingHeight() - 1.6;
    EXPECT_NEAR(80 + f * 0.5 / z, p.headGrid.x, 1e-9);
    EXPECT_NEAR(60 - f * 0.3 / z, p.headGrid.y, 1e-9);
    // The working pixel is exactly twice the grid pixel, since 320 x 240 is twice 160 x 120 on
    // each axis.
    EXPECT_LT(cv::norm(p.headWorking - 2 * p.headGrid - cv::Point2d(0, 0)), 1e-9);
    EXPECT_LT(cv::norm(p.headRaw - rig.projectRaw({0.5, -0.3, z}, false, 720, 0)), 1e-9);

    // In the crop frame the raw head pixel moves down by the band offset, nothing else.
    const auto crop = renderer(rig, {1920, 1080});
    const SceneGroundTruth cropTruth(crop, settings);
    const auto cropped = cropTruth.frame(scene, 0.7);
    EXPECT_LT(cv::norm(cropped[1].headRaw - p.headRaw - cv::Point2d(0, 180)), 1e-9);
    EXPECT_EQ(p.headGrid, cropped[1].headGrid);
}

TEST(SceneGroundTruthTest, CrossingsOfTheScriptedScenes)
{
    const StereoRig rig;
    const auto r = renderer(rig, {640, 240});
    const SceneGroundTruth truth(r, SceneGroundTruth::Settings());
    struct Case {
        std::string scene;
        int in, out, inAll, outAll;
    };
    // crossing: two in, one out; pair: two side by side; short: the child's
    // crossing is listed but does not count; mixed: everything together and a
    // person who never crosses.
    const std::vector<Case> cases = {
        {"crossing", 2, 1, 2, 1},
        {"pair", 2, 0, 2, 0},
        {"short", 1, 0, 1, 1},
        {"mixed", 4, 1, 4, 2},
        {"standing", 0, 0, 0, 0},
        {"empty", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const SceneScript scene = SceneScript::named(c.scene, 3);
        // The +1 includes the frame at the scene's last instant. For example, a 2 s scene at 15
        // fps gives 31 frames.
        const int frames = static_cast<int>(scene.duration() * 15) + 1;
        const auto result = truth.crossings(scene, frames, 15);
        EXPECT_EQ(c.in, result.in) << c.scene;
        EXPECT_EQ(c.out, result.out) << c.scene;
        EXPECT_EQ(c.inAll, result.inAll) << c.scene;
        EXPECT_EQ(c.outAll, result.outAll) << c.scene;
        EXPECT_EQ(static_cast<size_t>(c.inAll + c.outAll), result.events.size()) << c.scene;
    }

    // The events of the crossing scene, and what a shorter recording or a
    // reversed line make of them.
    const SceneScript crossing = SceneScript::named("crossing", 3);
    const auto all = truth.crossings(crossing, 200, 15);
    ASSERT_EQ(3u, all.events.size());
    EXPECT_EQ(1, all.events[0].person);
    EXPECT_EQ(SceneGroundTruth::in, all.events[0].direction);
    EXPECT_EQ(2, all.events[1].person);
    EXPECT_EQ(SceneGroundTruth::out, all.events[1].direction);
    EXPECT_EQ(3, all.events[2].person);
    EXPECT_LT(all.events[0].frame, all.events[1].frame);
    // Cutting the recording right after the first event's frame keeps exactly that one crossing.
    const auto firstOnly = truth.crossings(crossing, all.events[0].frame + 1, 15);
    EXPECT_EQ(1, firstOnly.in);
    EXPECT_EQ(0, firstOnly.out);
    SceneGroundTruth::Settings reversed;
    // Drawing the same line right to left swaps the tallies: 2 in and 1 out become 1 in and 2 out.
    reversed.line = {{159, 60}, {0, 60}};
    const auto swapped = SceneGroundTruth(r, reversed).crossings(crossing, 200, 15);
    EXPECT_EQ(1, swapped.in);
    EXPECT_EQ(2, swapped.out);
    SceneGroundTruth::Settings lowered;
    // With the threshold lowered to 1.1, the child in "short" now counts, so its crossing becomes
    // a counted out.
    lowered.countMinHeight = 1.1;
    EXPECT_EQ(1, SceneGroundTruth(r, lowered).crossings(SceneScript::named("short", 3), 200, 15).out);
}

TEST(SceneGroundTruthTest, JsonDocumentCarriesFramesAndCrossings)
{
    const StereoRig rig;
    const auto r = renderer(rig, {640, 240});
    const SceneGroundTruth truth(r, SceneGroundTruth::Settings());
    const SceneScript scene = SceneScript::named("short", 4);
    const auto doc = truth.toJson(scene, 40, 15);
    EXPECT_EQ("short", doc["scene"]);
    EXPECT_EQ(40, doc["frameCount"]);
    EXPECT_EQ(nlohmann::json::array({640, 240}), doc["frameSize"]);
    EXPECT_EQ(nlohmann::json::array({160, 120}), doc["workingSize"]);
    EXPECT_EQ(10, doc["fovIndex"]);
    EXPECT_DOUBLE_EQ(rig.getBaseline(), doc["rig"]["baseline"].get<double>());
    ASSERT_EQ(40u, doc["frames"].size());
    const auto& frame30 = doc["frames"][30];
    EXPECT_EQ(30, frame30["frame"]);
    // Frame 30 at 15 fps is time 30 / 15 = 2.0 s. The people list is checked against frame()
    // called directly at that time.
    EXPECT_DOUBLE_EQ(2.0, frame30["time"].get<double>());
    const auto people = truth.frame(scene, 2.0);
    ASSERT_EQ(people.size(), frame30["people"].size());
    EXPECT_EQ(people[0].id, frame30["people"][0]["id"]);
    EXPECT_DOUBLE_EQ(people[0].headGrid.y, frame30["people"][0]["headGrid"][1].get<double>());
    EXPECT_DOUBLE_EQ(people[0].floor.x, frame30["people"][0]["floor"][0].get<double>());
    const auto crossings = truth.crossings(scene, 40, 15);
    EXPECT_EQ(crossings.in, doc["crossings"]["in"]);
    EXPECT_EQ(crossings.events.size(), doc["crossings"]["events"].size());
    EXPECT_EQ("in", doc["crossings"]["events"][0]["direction"]);
    EXPECT_EQ(nlohmann::json::array({nlohmann::json::array({0.0, 60.0}), nlohmann::json::array({159.0, 60.0})}),
              doc["crossings"]["line"]);
    ASSERT_EQ(2u, doc["people"].size());
    // The short person is listed but flagged as not counted.
    EXPECT_EQ(false, doc["people"][1]["counted"]);
}

TEST(SceneGroundTruthTest, EveryRegionLineHasItsOwnCrossings)
{
    const StereoRig rig;
    const auto r = renderer(rig, {640, 240});
    SceneGroundTruth::Settings settings;
    // The second line is lower and drawn right to left. So a person walking up through both lines
    // is in for region 1 and out for region 2, and the assert at the end relies on this.
    settings.regionLines = {{{0, 45}, {159, 45}}, {{159, 80}, {0, 80}}};
    const SceneScript scene = SceneScript::named("crossing", 7);
    // No +1 here. Both the document and the per-line crossings use this same count, so they agree.
    const int frames = static_cast<int>(scene.duration() * 15);
    const auto doc = SceneGroundTruth(r, settings).toJson(scene, frames, 15);
    ASSERT_EQ(2u, doc["regions"].size());
    for (std::size_t k = 0; k < 2; ++k) {
        SceneGroundTruth::Settings one;
        one.line = settings.regionLines[k];
        const auto crossings = SceneGroundTruth(r, one).crossings(scene, frames, 15);
        EXPECT_EQ(static_cast<int>(k + 1), doc["regions"][k]["region"]);
        EXPECT_EQ(crossings.in, doc["regions"][k]["in"]);
        EXPECT_EQ(crossings.out, doc["regions"][k]["out"]);
    }
    EXPECT_EQ(doc["regions"][0]["in"], doc["regions"][1]["out"]) << "the second line runs the other way";
    EXPECT_GT(doc["regions"][0]["in"].get<int>(), 0);
}
