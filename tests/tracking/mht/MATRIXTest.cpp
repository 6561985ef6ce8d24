/*
 * Unit tests for the matrix type and its temporary-expression helper. They cover inversion,
 * determinant, element-wise arithmetic, products, transpose, shape checks and printing. Every test
 * builds matrices through make and compares results element by element. inv and det return
 * optionals that are empty for singular input, and mismatched shapes throw std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "tracking/mht/MATRIX.h"
#include "tracking/mht/tmpMATRIX.h"

using namespace mht;

namespace {

// Builds a rows x cols matrix and fills it from values in storage order; set throws when the count
// differs from rows*cols, as DimensionsAreChecked shows.
MATRIX make(int rows, int cols, std::initializer_list<double> values)
{
    MATRIX m(rows, cols);
    m.set(values);
    return m;
}

// Shapes are asserted first so the flat loop never indexes past the smaller matrix; elements are
// then compared by flat index within 1e-12.
void expectNear(const MATRIX& expected, const MATRIX& actual)
{
    ASSERT_EQ(expected.getRows(), actual.getRows());
    ASSERT_EQ(expected.getCols(), actual.getCols());
    for (int i = 0; i < expected.getSize(); ++i)
        EXPECT_NEAR(expected[i], actual[i], 1e-12) << "element " << i;
}

TEST(MATRIXTest, InverseOfIdentityAndOfAGeneralMatrix)
{
    const MATRIX identity = make(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    expectNear(identity, *identity.inv());

    const MATRIX a = make(3, 3, {4, 7, 2, 3, 6, 1, 2, 5, 3});
    const auto inverse = a.inv();
    ASSERT_TRUE(inverse.has_value());
    // tmpMATRIX(a, b) is the product a*b, so a times its inverse must come back as the identity.
    expectNear(identity, tmpMATRIX(a, *inverse));
}

TEST(MATRIXTest, DeterminantSignFollowsTheRowSwaps)
{
    struct Case {
        MATRIX m;
        double det;
    };
    // Each expected value is the determinant with the sign the row swaps give, e.g.
    // {0,2,0,3,0,0,0,0,5} needs one swap, leaving diagonal 3, 2, 5, so 3*2*5 = 30 becomes -30.
    const Case cases[] = {
        {make(2, 2, {0, 1, 1, 0}), -1.0},                       // one swap
        {make(3, 3, {0, 0, 1, 1, 0, 0, 0, 1, 0}), 1.0},        // cyclic: two swaps
        {make(3, 3, {0, 2, 0, 3, 0, 0, 0, 0, 5}), -30.0},      // one swap, scaled
        {make(2, 2, {2, 1, 1, 3}), 5.0},                       // no swap
    };
    for (const Case& c : cases) {
        const auto det = c.m.det();
        ASSERT_TRUE(det.has_value());
        EXPECT_NEAR(c.det, *det, 1e-12);
    }
}

TEST(MATRIXTest, SingularMatrixIsReportedNotSpreadAsHugeNumbers)
{
    // Rank-deficient inputs: a row that is twice another, a zero row, and three rows in arithmetic
    // progression; neither inv nor det may return a value.
    const MATRIX cases[] = {make(2, 2, {1, 2, 2, 4}), make(2, 2, {0, 0, 0, 1}), make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9})};
    for (const MATRIX& m : cases) {
        EXPECT_FALSE(m.inv().has_value());
        EXPECT_FALSE(m.det().has_value());
    }
}

TEST(MATRIXTest, DimensionsAreChecked)
{
    const MATRIX a(2, 3);
    const MATRIX b(2, 3);
    // Two 2x3 matrices cannot be multiplied; transposing b to 3x2, as in the last check, makes the
    // product legal.
    EXPECT_THROW(tmpMATRIX(a, b), std::invalid_argument);
    EXPECT_THROW(tmpMATRIX(a).add(MATRIX(3, 2)), std::invalid_argument);
    EXPECT_THROW(a.inv(), std::invalid_argument);
    MATRIX c(2, 2);
    EXPECT_THROW(c.set({1, 2, 3}), std::invalid_argument);
    // Assignment checks shape too: a 2x2 cannot take a 2x3.
    EXPECT_THROW(c = a, std::invalid_argument);
    EXPECT_NO_THROW(tmpMATRIX(a, b.trans()));
}

TEST(MATRIXTest, ElementWiseOperationsAndProduct)
{
    const MATRIX a = make(2, 2, {1, 2, 3, 4});
    const MATRIX b = make(2, 2, {10, 20, 30, 40});
    // subtractFrom gives b - a while subtract gives a - b; add and multiply chain on one
    // temporary, so (a + b) * 2 = {22,44,66,88}.
    expectNear(make(2, 2, {9, 18, 27, 36}), tmpMATRIX(a).subtractFrom(b));
    expectNear(make(2, 2, {-9, -18, -27, -36}), tmpMATRIX(a).subtract(b));
    expectNear(make(2, 2, {22, 44, 66, 88}), tmpMATRIX(a).add(b).multiply(2));
    expectNear(make(2, 2, {70, 100, 150, 220}), tmpMATRIX(a, b));
    expectNear(make(2, 2, {1, 3, 2, 4}), a.trans());
}

TEST(MATRIXTest, PrintRoundsToFourDecimalsHalfAwayFromZero)
{
    std::ostringstream out;
    // The expected text begins with two spaces, matching the 2 passed to print; 0.123456 becomes
    // 0.1235, -0.00005 rounds away from zero to -0.0001, 2 prints with no decimals, and each value
    // is followed by a space.
    make(1, 3, {0.123456, -0.00005, 2}).print(out, 2);
    EXPECT_EQ("  0.1235 -0.0001 2 \n", out.str());
}

}
