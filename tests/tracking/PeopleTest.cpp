/*
 * Tests the base tracked-person type together with its point and staff-exclusion records. It
 * covers a humanPoint built from a pixel alone and the squared distances between points. It also
 * covers the first point seeded into the path and both traces, the cap on path length, stay time
 * inside a polygon, release of the staff record, what a copy shares, and the staff record's
 * fixed-size buffers and away-from-camera check.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "tracking/People.h"
#include "tracking/PeopleStaffExclusion.h"

namespace {

// pixel puts px on both axes; tests that need particular pixels set them afterwards.
tckCmn::humanPoint floorPoint(int px, float x, float y, float h)
{
    tckCmn::humanPoint p;
    p.pixel = {px, px};
    p.position = {x, y};
    p.height = h;
    return p;
}

// A point built from a pixel alone has NaN position and height, and fixed defaults in its corners
// and carried values.
TEST(HumanPointTest, ImagePositionOnlyPointAndDistances)
{
    tckCmn::humanPoint p(7, 9);
    EXPECT_EQ(p.pixel, cv::Point(7, 9));
    EXPECT_TRUE(std::isnan(p.position.x) && std::isnan(p.position.y) && std::isnan(p.height));
    EXPECT_EQ(p.corners[0], cv::Point(-10, -5));
    EXPECT_EQ(p.corners[3], cv::Point(-10, -10));
    EXPECT_EQ(p.carriedInts[1], -1);
    EXPECT_FLOAT_EQ(p.carriedReals[0], -1.0F);
    EXPECT_EQ(p.classValue, 0);
    EXPECT_FALSE(p.classified || p.collected || p.pixelFlag);
    EXPECT_TRUE(p.headRect.empty());

    tckCmn::humanPoint a = floorPoint(0, 0.0F, 0.0F, 1.0F);
    tckCmn::humanPoint b = floorPoint(0, 3.0F, 4.0F, 3.0F);
    a.pixel = {1, 2};
    b.pixel = {4, 6};
    // The pixel and floor differences are both (3,4), which gives 25 for the 2-D and planar forms;
    // the 3-D form adds the height difference 2 squared, for 29.
    EXPECT_FLOAT_EQ(a.distance2dSq(b), 25.0F);
    EXPECT_FLOAT_EQ(a.distance3dPlanarSq(b), 25.0F);
    EXPECT_FLOAT_EQ(a.distance3dSq(b), 29.0F);
}

TEST(PeopleTest, NewPersonHoldsTheFirstPointOnceInEachList)
{
    const tckCmn::humanPoint first = floorPoint(5, 1.0F, 2.0F, 1.7F);
    tckCmn::People person(first);
    ASSERT_EQ(person.path.size(), 1U);
    ASSERT_EQ(person.predictedTrace.size(), 1U);
    ASSERT_EQ(person.correctedTrace.size(), 1U);
    for (const tckCmn::humanPoint* front :
         {&person.path.front(), &person.predictedTrace.front(), &person.correctedTrace.front()}) {
        EXPECT_EQ(front->pixel, first.pixel);
        EXPECT_FLOAT_EQ(front->height, first.height);
    }
    // For an unscored first point the human share starts at 0 here, while People3d gives -1.
    EXPECT_TRUE(person.personMutex);
    EXPECT_TRUE(person.measuringMove);
    EXPECT_EQ(person.id, 1);
    EXPECT_TRUE(std::isinf(person.nearestDistance));
    EXPECT_FALSE(person.isDelectable());
    EXPECT_FLOAT_EQ(person.getPercentageOfHumanCounter(), 0.0F);
}

// The starting point plus 1000 appends is one over the 1000-point cap, so exactly one point, the
// second, is dropped.
TEST(PeopleTest, PathCapDropsTheSecondPointAndKeepsTheFirst)
{
    tckCmn::People person(floorPoint(0, 0.0F, 0.0F, 1.0F));
    for (int i = 1; i <= 1000; ++i)
        person.appendToPath(floorPoint(i, 0.0F, 0.0F, 1.0F));
    ASSERT_EQ(person.path.size(), 1000U);
    EXPECT_EQ(person.path.front().pixel.x, 0);
    EXPECT_EQ(person.path[1].pixel.x, 2); // point 1 went with the 1001st append
    EXPECT_EQ(person.getLastPathPoint().pixel.x, 1000);
}

TEST(PeopleTest, DistanceToAnotherPerson)
{
    tckCmn::People a(floorPoint(0, 0.0F, 0.0F, 1.0F));
    tckCmn::People b(floorPoint(0, 1.0F, 2.0F, 2.0F));
    // A null person gives -1; otherwise the result is squared, 1² + 2² = 5.
    EXPECT_FLOAT_EQ(a.currentDistance3dWithAnotherPeople(nullptr), -1.0F);
    EXPECT_FLOAT_EQ(a.currentDistance3dWithAnotherPeople(&b), 5.0F); // planar: height ignored
}

TEST(PeopleTest, StayTimeInsideOutsideAndClamped)
{
    const std::vector<cv::Point> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    tckCmn::People person(floorPoint(0, 0.0F, 0.0F, 1.0F));
    tckCmn::humanPoint inside(5, 5), edge(10, 5), outside(20, 5);

    // The two-point zone and the null point both leave stayTime at 0.
    person.updateStayTime({{0, 0}, {10, 0}}, 5.0F, &inside);
    person.updateStayTime(square, 5.0F, nullptr);
    EXPECT_FLOAT_EQ(person.stayTime, 0.0F);

    person.updateStayTime(square, 3.0F, &inside);
    // A point on the square's edge counts as inside, so 3 + 2 gives 5.
    person.updateStayTime(square, 2.0F, &edge);
    EXPECT_FLOAT_EQ(person.stayTime, 5.0F);
    // Time inside adds and time outside subtracts, and stayTime is held between 0 and 400: 405
    // becomes 400, then 100, then 0.
    person.updateStayTime(square, 400.0F, &inside);
    EXPECT_FLOAT_EQ(person.stayTime, 400.0F);
    person.updateStayTime(square, 300.0F, &outside);
    EXPECT_FLOAT_EQ(person.stayTime, 100.0F);
    person.updateStayTime(square, 300.0F, &outside);
    EXPECT_FLOAT_EQ(person.stayTime, 0.0F);
}

// doneStaffExclude drops only the person's shared pointer, so the record lives on for its other
// holders, here the test's own.
TEST(PeopleTest, DoneStaffExcludeReleasesOnlyThePersonsHold)
{
    tckCmn::People person(floorPoint(0, 0.0F, 0.0F, 1.0F));
    person.doneStaffExclude(); // no record: nothing happens
    auto record = std::make_shared<tckCmn::People::StaffExclusion>(3);
    person.staffExclusion = record;
    person.doneStaffExclude();
    EXPECT_FALSE(person.staffExclusion);
    EXPECT_EQ(record.use_count(), 1); // a worker still holding it keeps it
    EXPECT_EQ(record->tagThreshold, 3);
}

// A subclass with a defaulted copy constructor, so the test can copy a person.
struct CopyablePeople : tckCmn::People {
    using tckCmn::People::People;
    CopyablePeople(const CopyablePeople& other) = default;
};

// The copy shares the mutex and keeps the counting events, but the filter's matrices are separate:
// changing the copy's state leaves the original at 1.5.
TEST(PeopleTest, CopySharesMutexAndTriggersButNotTheFilter)
{
    CopyablePeople original(floorPoint(0, 0.0F, 0.0F, 1.0F));
    original.kalman.init(6, 3, 0, CV_32F);
    original.kalman.statePost.at<float>(0) = 1.5F;
    original.countingEvents.push_back({});
    original.countingEvents.back().saveAsStaff = true;

    CopyablePeople copy(original);
    EXPECT_EQ(copy.personMutex, original.personMutex);
    ASSERT_EQ(copy.countingEvents.size(), 1U);
    EXPECT_TRUE(copy.countingEvents[0].saveAsStaff);
    copy.kalman.statePost.at<float>(0) = 9.0F;
    EXPECT_FLOAT_EQ(original.kalman.statePost.at<float>(0), 1.5F);
}

// distances keeps the newest 5 squared distances, so inputs 3 to 7 become 9 to 49; detections
// keeps the newest 10 and frames the newest 100.
TEST(StaffExclusionTest, BuffersKeepTheNewestValues)
{
    tckCmn::People::StaffExclusion record;
    EXPECT_TRUE(record.staffFlag);
    EXPECT_FALSE(record.isStaff);
    for (int i = 1; i <= 7; ++i)
        record.insertDistance({static_cast<float>(i), 0.0F});
    ASSERT_EQ(record.distances.size(), 5U);
    EXPECT_FLOAT_EQ(record.distances.front(), 9.0F);
    EXPECT_FLOAT_EQ(record.distances.back(), 49.0F);

    for (int i = 0; i < 12; ++i)
        record.insertDetection(static_cast<float>(i));
    ASSERT_EQ(record.detections.size(), 10U);
    EXPECT_FLOAT_EQ(record.detections.front(), 2.0F);

    for (int i = 0; i < 101; ++i)
        record.insertFrame({static_cast<float>(i), 0.0F}, {cv::Mat(1, 1, CV_8U)});
    ASSERT_EQ(record.frames.size(), 100U);
    EXPECT_FLOAT_EQ(record.frames.front().position.x, 1.0F);
}

// Away holds with no distances at all; a rise in squared distance from 1.0 to 1.5 counts as away,
// a rise to 1.1 does not, and the fall from 1.5 to 1.0 does not either.
TEST(StaffExclusionTest, AwayFromCamera)
{
    struct Case {
        std::vector<float> squaredDistances;
        bool away;
    };
    const Case cases[] = {
        {{}, true},
        {{1.0F, 1.1F}, false},
        {{1.0F, 1.5F}, true},
        {{1.5F, 1.0F}, false},
    };
    for (const Case& c : cases) {
        tckCmn::People::StaffExclusion record;
        // The square root goes in so that the stored squared distance equals the case value.
        for (float d : c.squaredDistances)
            record.insertDistance({std::sqrt(d), 0.0F});
        EXPECT_EQ(record.checkAwayFromCamera(), c.away) << c.squaredDistances.size();
    }
}

}
