/*
 * Tests SceneScript, which holds people with timed floor waypoints and answers posesAt(t) by
 * interpolating each person present at t. Scenes are built with addPerson, the stander and walker
 * builders, named scenes that scale with ceiling height, or seeded random walkers. The tests pin
 * down the interpolation and heading, the validation of people and names, and the reproducibility
 * and spacing of random walkers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sim/SceneScript.h"

using stereoSim::SceneScript;

TEST(SceneScriptTest, PeopleMoveAlongTheirWaypointsWhileTheyArePresent)
{
    SceneScript scene("custom", 1);
    SceneScript::Person p;
    p.id = 4;
    p.height = 1.7;
    // The person is present from 1.0 to 4.5 s. They walk to (2,0) by 3.0, pause until 3.5, then
    // walk to (2,1).
    p.path = {{1.0, {0, 0}}, {3.0, {2, 0}}, {3.5, {2, 0}}, {4.5, {2, 1}}};
    scene.addPerson(p);
    struct Case {
        double t;
        bool present;
        cv::Point2d position;
        double heading;
    };
    // Halfway through the first leg, t = 2.0 gives (1,0) with heading 0 along +x. The second leg
    // at 4.0 gives (2,0.5) with heading π/2 along +y. Both ends of the presence interval are
    // inclusive.
    const std::vector<Case> cases = {
        {0.99, false, {}, 0},
        {1.0, true, {0, 0}, 0},
        {2.0, true, {1, 0}, 0},
        {3.25, true, {2, 0}, p.standingHeading},  // pausing: the standing heading
        {4.0, true, {2, 0.5}, M_PI / 2},
        {4.5, true, {2, 1}, M_PI / 2},
        {4.51, false, {}, 0},
    };
    for (const Case& c : cases) {
        const auto poses = scene.posesAt(c.t);
        ASSERT_EQ(c.present ? 1u : 0u, poses.size()) << c.t;
        if (!c.present)
            continue;
        EXPECT_EQ(4, poses[0].id);
        EXPECT_LT(cv::norm(poses[0].position - c.position), 1e-12) << c.t;
        EXPECT_NEAR(c.heading, poses[0].heading, 1e-12) << c.t;
        EXPECT_DOUBLE_EQ(1.7, poses[0].height);
    }
    // Duration is the last waypoint's time, not the span the person is present.
    EXPECT_DOUBLE_EQ(4.5, scene.duration());
    // Colours and texture are filled in from the scene seed when not given.
    EXPECT_NE(0u, scene.getPeople()[0].textureSeed);
}

TEST(SceneScriptTest, RejectsPeopleItCannotPlay)
{
    SceneScript scene;
    SceneScript::Person empty;
    // A person with no waypoints, waypoint times that go backwards, and a 0.2 m height are each
    // refused when added.
    EXPECT_THROW(scene.addPerson(empty), std::invalid_argument);
    SceneScript::Person backwards;
    backwards.path = {{2.0, {0, 0}}, {1.0, {1, 0}}};
    EXPECT_THROW(scene.addPerson(backwards), std::invalid_argument);
    EXPECT_THROW(scene.addPerson(SceneScript::stander(1, 0.2, {0, 0}, 0, 0, 1)), std::invalid_argument);
    // The builders validate too: these walker arguments, an unknown scene name and a zero-length
    // random scene all throw.
    EXPECT_THROW(SceneScript::walker(1, 1.7, {0, 0}, {1, 0}, 0, 0), std::invalid_argument);
    EXPECT_THROW(SceneScript::named("parade", 1), std::invalid_argument);
    EXPECT_THROW(SceneScript::randomWalkers(1, 3, 0), std::invalid_argument);
    for (const auto& name : SceneScript::names())
        EXPECT_NO_THROW(SceneScript::named(name, 1)) << name;
}

TEST(SceneScriptTest, ScriptedScenesScaleWithTheCeiling)
{
    // Going from a 3.0 m to a 4.5 m ceiling scales every position by 1.5.
    const SceneScript low = SceneScript::named("standing", 1, 3.0);
    const SceneScript high = SceneScript::named("standing", 1, 4.5);
    const auto a = low.posesAt(1.0), b = high.posesAt(1.0);
    ASSERT_EQ(4u, a.size());
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_LT(cv::norm(a[i].position * 1.5 - b[i].position), 1e-12);
    // The short person of "short" is under the counting height.
    EXPECT_LT(SceneScript::named("short", 1).getPeople()[1].height, 1.3);
}

TEST(SceneScriptTest, RandomWalkersAreSeededAndKeepTheirDistance)
{
    // The same seed must give identical people, and a different seed must change at least one
    // starting point.
    const SceneScript a = SceneScript::randomWalkers(42, 8, 30.0);
    const SceneScript again = SceneScript::randomWalkers(42, 8, 30.0);
    const SceneScript other = SceneScript::randomWalkers(43, 8, 30.0);
    ASSERT_EQ(8u, a.getPeople().size());
    EXPECT_DOUBLE_EQ(30.0, a.duration());
    bool differs = false;
    for (size_t i = 0; i < a.getPeople().size(); ++i) {
        const auto& p = a.getPeople()[i];
        const auto& q = again.getPeople()[i];
        EXPECT_EQ(p.path.front().position, q.path.front().position);
        EXPECT_EQ(p.path.back().time, q.path.back().time);
        EXPECT_EQ(p.shirtColour, q.shirtColour);
        EXPECT_GE(p.height, 1.55);
        EXPECT_LE(p.height, 1.88);
        EXPECT_LE(p.path.back().time, 30.0 + 1e-9) << "every walk ends within the scene";
        differs = differs || p.path.front().position != other.getPeople()[i].path.front().position;
    }
    EXPECT_TRUE(differs);
    // Poses are sampled every 0.1 s across the scene, and every pair present at once must stay at
    // least 0.9 m apart.
    for (double t = 0; t <= 30.0; t += 0.1) {
        const auto poses = a.posesAt(t);
        for (size_t i = 0; i < poses.size(); ++i)
            for (size_t j = i + 1; j < poses.size(); ++j)
                EXPECT_GE(cv::norm(poses[i].position - poses[j].position), 0.9 - 1e-9) << t;
    }
}
