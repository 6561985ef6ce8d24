/*
 * Checks that the demographic classifier sets a tracked person's type-ID digits from the height at
 * the path point nearest the floor-space centre. Each test builds a classifier over one rectangle
 * and passes People3d objects through process. It then appends points and processes again, so the
 * choice of nearest point is observed as the path grows. Digits 1 and 0 stay 1, while digit 3
 * becomes 3 or 5 depending on height.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "classify/DemographicClassifier.h"
#include "tracking/People3d.h"

namespace {

// Builds a path point from a pixel and a height; every other field keeps its default.
tckCmn::humanPoint at(int x, int y, float height)
{
    tckCmn::humanPoint point;
    point.pixel = {x, y};
    point.height = height;
    return point;
}

// Floor space (0,0)-(100,80): its centre is (50, 40).
const std::vector<cv::Point> floorSpace{{0, 0}, {100, 0}, {100, 80}, {0, 80}};

TEST(DemographicClassifierTest, HeightClassAtTheNearestPoint)
{
    DemographicClassifier classifier(floorSpace);
    EXPECT_EQ(cv::Point(50, 40), classifier.getZoneCentre());

    struct Case {
        float height;
        int digit;
    };
    // The boundary lies between 1.40 (class 3) and 1.41 (class 5); the far values on each side
    // check that each class extends past it.
    for (const Case& c : {Case{1.40F, 3}, Case{1.41F, 5}, Case{0.9F, 3}, Case{1.8F, 5}}) {
        // One path point: classified by it.
        auto person = std::make_shared<tckPpl::People3d>(at(10, 10, c.height), 1, nullptr);
        classifier.process({person});
        EXPECT_EQ(c.digit, person->getCombineObjectTypeIDDigit(3)) << c.height;
        EXPECT_EQ(1, person->getCombineObjectTypeIDDigit(1)) << c.height;
        EXPECT_EQ(1, person->getCombineObjectTypeIDDigit(0)) << c.height;
    }
}

TEST(DemographicClassifierTest, AHeightThatIsNotANumberGivesTheTallClass)
{
    DemographicClassifier classifier(floorSpace);
    auto person = std::make_shared<tckPpl::People3d>(at(10, 10, std::nanf("")), 1, nullptr);
    classifier.process({person});
    // 5011 reads as digit 3 = 5, digit 2 = 0, digits 1 and 0 = 1.
    EXPECT_EQ(5011, person->CombineObjectTypeID);

    // The nearest point decides: a measured height there, then a nearer point without one.
    person->appendToPath(at(50, 41, 1.3F));
    classifier.process({person});
    EXPECT_EQ(3, person->getCombineObjectTypeIDDigit(3));
    person->appendToPath(at(50, 40, std::nanf("")));
    classifier.process({person});
    EXPECT_EQ(5, person->getCombineObjectTypeIDDigit(3));
}

TEST(DemographicClassifierTest, TheNearestPointImprovesAndTiesKeepTheFirst)
{
    DemographicClassifier classifier(floorSpace);
    auto person = std::make_shared<tckPpl::People3d>(at(0, 40, 1.2F), 1, nullptr);
    classifier.process({person});
    // With only the first point, the recorded nearest distance stays infinite.
    EXPECT_EQ(std::numeric_limits<float>::infinity(), person->nearestDistance);
    EXPECT_EQ(3, person->getCombineObjectTypeIDDigit(3));

    // The second point always replaces the first, even when farther.
    person->appendToPath(at(100, 40, 1.7F));
    classifier.process({person});
    // (100, 40) is 50 from the centre (50, 40).
    EXPECT_EQ(50.0F, person->nearestDistance);
    EXPECT_EQ(5, person->getCombineObjectTypeIDDigit(3));

    // As near (the mirror point): kept; nearer: taken.
    person->appendToPath(at(0, 40, 1.2F));
    classifier.process({person});
    // (0, 40) is also 50 away; an equal distance keeps the earlier point, whose height is 1.7.
    EXPECT_EQ(1.7F, person->nearestPoint.height);
    person->appendToPath(at(60, 40, 1.3F));
    classifier.process({person});
    // (60, 40) is 10 away, nearer than 50, so it is taken, and its height of 1.3 gives class 3.
    EXPECT_EQ(10.0F, person->nearestDistance);
    EXPECT_EQ(3, person->getCombineObjectTypeIDDigit(3));
}

}
