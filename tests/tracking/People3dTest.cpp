/*
 * Tests People3d, a tracked person whose floor position and height run through a six-state
 * constant-velocity Kalman filter with three measurements. The helpers build detections at a floor
 * point, with fixed head and body rectangles and a pixel of 100 times the position. Each frame the
 * tests call predict before move, as in tracking. They check the filter set-up, the predicted and
 * corrected traces, the handling of missed frames, moved distance and trace caps, the human-score
 * share and the combine-type digits.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "tracking/People3d.h"
#include "tracking/PeopleStaffExclusion.h"

namespace {

// The pixel is the floor position times 100, truncated, so x 1.0 gives pixel 100. The rectangles
// are fixed so the test can tell which traces copy them.
tckCmn::humanPoint detection(float x, float y, float h, int label = 0)
{
    tckCmn::humanPoint p;
    p.pixel = {static_cast<int>(x * 100), static_cast<int>(y * 100)};
    p.headRect = {1, 2, 3, 4};
    p.bodyRect = {5, 6, 7, 8};
    p.position = {x, y};
    p.height = h;
    p.classValue = label;
    return p;
}

// A classified detection at the origin with the given human score; label 8 or 9 keeps it out of
// the count.
tckCmn::humanPoint scored(float score, int label = 0)
{
    tckCmn::humanPoint p = detection(0.0F, 0.0F, 1.7F, label);
    p.classified = true;
    p.humanScore = score;
    return p;
}

// move takes dt by reference and the point by pointer; the detection here lives for the whole
// call.
void moveWith(tckPpl::People3d& person, float& dt, const tckCmn::humanPoint& point)
{
    person.move(dt, &point);
}

// The state is x, y and height followed by their rates, starting at rest. The checked entries are
// process noise 0.001 on the diagonal only, measurement noise 8 and starting covariance 0.3, and
// the types start at 1 and 11.
TEST(People3dTest, FilterSetUpFromTheFirstPoint)
{
    tckPpl::People3d person(detection(1.0F, 2.0F, 1.8F), 42, nullptr);
    EXPECT_EQ(person.id, 42);
    EXPECT_EQ(person.PeopleTypeID, 1);
    EXPECT_EQ(person.CombineObjectTypeID, 11);
    const cv::KalmanFilter& k = person.kalman;
    ASSERT_EQ(k.statePost.rows, 6);
    EXPECT_EQ(k.measurementMatrix.size(), cv::Size(6, 3));
    EXPECT_FLOAT_EQ(k.statePost.at<float>(0), 1.0F);
    EXPECT_FLOAT_EQ(k.statePost.at<float>(1), 2.0F);
    EXPECT_FLOAT_EQ(k.statePost.at<float>(2), 1.8F);
    EXPECT_FLOAT_EQ(k.statePost.at<float>(3), 0.0F);
    EXPECT_FLOAT_EQ(k.processNoiseCov.at<float>(4, 4), 0.001F);
    EXPECT_FLOAT_EQ(k.processNoiseCov.at<float>(0, 1), 0.0F);
    EXPECT_FLOAT_EQ(k.measurementNoiseCov.at<float>(2, 2), 8.0F);
    EXPECT_FLOAT_EQ(k.errorCovPost.at<float>(5, 5), 0.3F);
}

// One axis of the constant-velocity filter, worked out by hand: after a
// prediction with dt from the fresh covariance 0.3 I, the position variance is
// 0.3 + 0.3 dt² + q and the position-rate covariance 0.3 dt.
TEST(People3dTest, PredictionAndCorrectionFollowTheConstantVelocityModel)
{
    // With dt 0.1: pxx = 0.3 + 0.003 + 0.001 = 0.304 and pvx = 0.03, so a measurement at x 1 moves
    // x to 0.304 / 8.304 ≈ 0.0366 and the rate to 0.03 / 8.304 ≈ 0.0036.
    const float dt = 0.1F;
    const float q = 0.001F;
    const float r = 8.0F;
    tckPpl::People3d person(detection(0.0F, 0.0F, 1.7F), 1, nullptr);

    // predictedTrace already holds the first point, so one prediction makes two entries.
    person.predict(dt);
    ASSERT_EQ(person.predictedTrace.size(), 2U);
    EXPECT_FLOAT_EQ(person.predictedTrace.back().position.x, 0.0F); // at rest

    float moveDt = dt;
    moveWith(person, moveDt, detection(1.0F, 0.0F, 1.7F));
    const float pxx = 0.3F + 0.3F * dt * dt + q;
    const float pvx = 0.3F * dt;
    const float gainPosition = pxx / (pxx + r);
    const float gainRate = pvx / (pxx + r);
    EXPECT_NEAR(person.correctedTrace.back().position.x, gainPosition, 1e-5);
    EXPECT_NEAR(person.kalman.statePost.at<float>(3), gainRate, 1e-5);
    EXPECT_NEAR(person.correctedTrace.back().height, 1.7F, 1e-5);

    person.predict(dt);
    // The next prediction is x plus dt times the rate: 0.0366 + 0.00036.
    EXPECT_NEAR(person.predictedTrace.back().position.x, gainPosition + dt * gainRate, 1e-5);
    // Predicted points carry the image fields of the last path point, corrected ones no rectangles.
    EXPECT_EQ(person.predictedTrace.back().pixel, cv::Point(100, 0));
    EXPECT_EQ(person.predictedTrace.back().headRect, cv::Rect(1, 2, 3, 4));
    EXPECT_TRUE(person.correctedTrace.back().headRect.empty());
    EXPECT_EQ(person.correctedTrace.back().pixel, cv::Point(100, 0));
    EXPECT_EQ(person.correctedTrace.back().classValue, 0);
}

TEST(People3dTest, MissedFramesFollowPredictionThenHold)
{
    tckPpl::People3d person(detection(0.0F, 0.0F, 1.7F), 1, nullptr);
    float dt = 0.1F;
    person.predict(dt);
    moveWith(person, dt, detection(0.5F, 0.0F, 1.7F)); // gives the filter a speed
    ASSERT_EQ(person.missedFrames, 0);

    // Each miss is a predict followed by move with a null point.
    std::vector<float> predictedX;
    for (int frame = 0; frame < 3; ++frame) {
        person.predict(dt);
        predictedX.push_back(person.predictedTrace.back().position.x);
        person.move(dt, nullptr);
    }
    // The path holds the first point, the matched point and three misses, five in all.
    ASSERT_EQ(person.path.size(), 5U);
    EXPECT_FLOAT_EQ(person.path[2].position.x, predictedX[0]);
    EXPECT_FLOAT_EQ(person.path[3].position.x, predictedX[1]);
    EXPECT_NE(person.path[3].position.x, person.path[2].position.x);
    EXPECT_FLOAT_EQ(person.path[4].position.x, person.path[3].position.x); // third miss holds
    EXPECT_EQ(person.missedFrames, 3);
    EXPECT_TRUE(person.missedNow);
    // missingTime adds dt for each miss, 3 × 0.1, and lastStep is 0 after the held third miss.
    EXPECT_NEAR(person.missingTime, 0.3F, 1e-6);
    EXPECT_FLOAT_EQ(person.lastStep, 0.0F);

    person.predict(dt);
    moveWith(person, dt, detection(0.6F, 0.0F, 1.7F));
    EXPECT_EQ(person.missedFrames, 2); // leaky: one down, not reset
    EXPECT_FALSE(person.missedNow);
    // matchedFrames counts the two measured moves, and trackedTime is their 2 × 0.1 s.
    EXPECT_EQ(person.matchedFrames, 2);
    EXPECT_NEAR(person.trackedTime, 0.2F, 1e-6);
}

// Each step moves 0.3 in x and 0.4 in y, a step of 0.5, so twelve steps add 6.0. Both traces keep
// their newest 10 points, while path keeps all 13.
TEST(People3dTest, MovedDistanceAndTraceCaps)
{
    tckPpl::People3d person(detection(0.0F, 0.0F, 1.7F), 1, nullptr);
    float dt = 0.1F;
    for (int i = 1; i <= 12; ++i) {
        person.predict(dt);
        moveWith(person, dt, detection(0.3F * static_cast<float>(i), 0.4F * static_cast<float>(i), 1.7F));
    }
    EXPECT_NEAR(person.lastStep, 0.5F, 1e-5);
    EXPECT_NEAR(person.movedDistance, 6.0F, 1e-4);
    EXPECT_EQ(person.predictedTrace.size(), 10U);
    EXPECT_EQ(person.correctedTrace.size(), 10U);
    EXPECT_EQ(person.path.size(), 13U);

    // With measuringMove off, a long jump to x 10 leaves movedDistance at 6.
    person.measuringMove = false;
    moveWith(person, dt, detection(10.0F, 0.4F * 12, 1.7F));
    EXPECT_NEAR(person.movedDistance, 6.0F, 1e-4);
}

// The share is 100 times the mean score of the counted points, or -1 when none count: 0.25 and
// 0.75 average to 50. Unclassified points and labels 8 and 9 do not count but still join the path.
TEST(People3dTest, HumanScoreCountsClassifiedPointsExceptLabels8And9)
{
    EXPECT_FLOAT_EQ(tckPpl::People3d(detection(0, 0, 1.7F), 1, nullptr).getPercentageOfHumanCounter(), -1.0F);
    EXPECT_FLOAT_EQ(tckPpl::People3d(scored(0.25F, 9), 1, nullptr).getPercentageOfHumanCounter(), -1.0F);
    tckPpl::People3d person(scored(0.25F), 1, nullptr);
    EXPECT_FLOAT_EQ(person.getPercentageOfHumanCounter(), 25.0F);

    float dt = 0.1F;
    person.predict(dt);
    moveWith(person, dt, scored(0.75F));
    person.predict(dt);
    moveWith(person, dt, scored(0.0F, 8)); // moves, does not count
    EXPECT_EQ(person.humanScoreCount, 2);
    EXPECT_FLOAT_EQ(person.getPercentageOfHumanCounter(), 50.0F);
    EXPECT_EQ(person.path.size(), 3U);
}

// setCombineObjectTypeIDDigit(n, d) sets decimal digit n, counted from the units at 0. From 11,
// digit 1 set to 2 gives 21, digit 0 set to 0 gives 20, and digit 3 set to 3 gives 3020. The
// getter reads 0 for a digit above the top one.
TEST(People3dTest, CombineObjectTypeDigits)
{
    tckPpl::People3d person(detection(0, 0, 1.7F), 1, nullptr);
    person.setCombineObjectTypeIDDigit(1, 2);
    EXPECT_EQ(person.CombineObjectTypeID, 21);
    person.setCombineObjectTypeIDDigit(0, 0);
    EXPECT_EQ(person.CombineObjectTypeID, 20);
    person.setCombineObjectTypeIDDigit(3, 3);
    EXPECT_EQ(person.CombineObjectTypeID, 3020);
    person.CombineObjectTypeID = 3021;
    const int expected[] = {1, 2, 0, 3, 0};
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(person.getCombineObjectTypeIDDigit(n), expected[n]) << n;
}

// The constructor that takes only an id leaves the path, the traces and the filter empty, keeps
// the staff record, and still starts CombineObjectTypeID at 11.
TEST(People3dTest, PersonWithoutPoints)
{
    auto staff = std::make_shared<tckCmn::People::StaffExclusion>(2);
    tckPpl::People3d person(7, staff);
    EXPECT_EQ(person.id, 7);
    EXPECT_TRUE(person.path.empty() && person.predictedTrace.empty() && person.correctedTrace.empty());
    EXPECT_EQ(person.staffExclusion, staff);
    EXPECT_EQ(person.CombineObjectTypeID, 11);
    EXPECT_TRUE(person.kalman.statePost.empty());
}

}
