/*
 * Checks AssignmentProblemSolver's methods against known answers. The optimal method is compared
 * with a brute-force minimum over random matrices of every shape up to 6 by 6, and on small and
 * degenerate cases. The two greedy methods are checked for cheapest-first choices, tie order and
 * their handling of DBL_MAX entries, which act as forbidden pairs. A last test captures the debug
 * output to see how negative entries are reported.
 */
#include <algorithm>
#include <cfloat>
#include <numeric>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "tracking/AssignmentProblemSolver.h"
#include "util/Debug.h"

namespace {

using Matrix = std::vector<std::vector<double>>;

// Smallest total over every way to give min(N, M) rows distinct columns.
double bruteForceMinimum(const Matrix& m)
{
    const std::size_t rows = m.size();
    const std::size_t columns = m[0].size();
    // Permuting max(rows, columns) indices covers both shapes. With more rows than columns, a row
    // drawing an index at or beyond columns stays unmatched (in 3x2, the row that draws index 2).
    // With more columns, only the first rows entries of each permutation are used. At 6 by 6 this
    // is 720 permutations.
    const std::size_t big = std::max(rows, columns);
    std::vector<std::size_t> perm(big);
    std::iota(perm.begin(), perm.end(), 0);
    double best = DBL_MAX;
    do {
        double total = 0.0;
        for (std::size_t r = 0; r < rows; ++r)
            if (perm[r] < columns)
                total += m[r][perm[r]];
        best = std::min(best, total);
    } while (std::next_permutation(perm.begin(), perm.end()));
    return best;
}

void expectValidAssignment(const Matrix& m, const std::vector<int>& assignment, std::size_t expectedPairs)
{
    ASSERT_EQ(assignment.size(), m.size());
    // Counts how often each column is given, so a column handed to two rows fails the check.
    std::vector<int> used(m[0].size(), 0);
    std::size_t pairs = 0;
    for (int c : assignment) {
        if (c < 0)
            continue;
        ASSERT_LT(static_cast<std::size_t>(c), used.size());
        EXPECT_EQ(used[static_cast<std::size_t>(c)]++, 0) << "column given twice";
        ++pairs;
    }
    EXPECT_EQ(pairs, expectedPairs);
}

TEST(AssignmentProblemSolverTest, OptimalMatchesBruteForceOnRandomMatrices)
{
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> cost(0.0, 10.0);
    std::uniform_int_distribution<int> coarse(0, 3); // many ties
    for (int trial = 0; trial < 400; ++trial) {
        // Rows cycle every trial and columns every six trials, so the 400 trials cover all 36
        // shapes from 1x1 to 6x6; even trials draw real costs, odd trials small integers that tie
        // often.
        const std::size_t rows = 1 + trial % 6;
        const std::size_t columns = 1 + (trial / 6) % 6;
        Matrix m(rows, std::vector<double>(columns));
        for (auto& row : m)
            for (double& v : row)
                v = trial % 2 == 0 ? cost(random) : static_cast<double>(coarse(random));
        const Matrix copy = m;
        std::vector<int> assignment;
        const double total = AssignmentProblemSolver().Solve(m, assignment, AssignmentProblemSolver::optimal);
        // Solve must leave the matrix unchanged, and its returned total must equal the sum of the
        // chosen entries.
        EXPECT_EQ(m, copy);
        expectValidAssignment(m, assignment, std::min(rows, columns));
        EXPECT_NEAR(total, bruteForceMinimum(m), 1e-9) << rows << "x" << columns << " trial " << trial;
        double sum = 0.0;
        for (std::size_t r = 0; r < rows; ++r)
            if (assignment[r] >= 0)
                sum += m[r][static_cast<std::size_t>(assignment[r])];
        EXPECT_DOUBLE_EQ(total, sum);
    }
}

TEST(AssignmentProblemSolverTest, SmallAndDegenerateShapes)
{
    struct Case {
        const char* name;
        Matrix matrix;
        std::vector<int> optimal;
    };
    // In "one column" only the cheapest row, 1.0 at row 1, is matched; in "crossed pair" the
    // off-diagonal 2 + 2 = 4 beats the diagonal 1 + 100 = 101.
    const std::vector<Case> cases = {
        {"1x1", {{3.0}}, {0}},
        {"all equal", {{2.0, 2.0}, {2.0, 2.0}}, {0, 1}},
        {"all zero 3x2", {{0, 0}, {0, 0}, {0, 0}}, {0, 1, -1}},
        {"one column", {{5.0}, {1.0}, {3.0}}, {-1, 0, -1}},
        {"one row", {{5.0, 1.0, 3.0}}, {1}},
        {"unmatched cost 50", {{50.0, 0.2}, {0.1, 50.0}}, {1, 0}},
        {"crossed pair", {{1.0, 2.0}, {2.0, 100.0}}, {1, 0}},
    };
    for (const Case& c : cases) {
        std::vector<int> assignment;
        AssignmentProblemSolver().Solve(c.matrix, assignment, AssignmentProblemSolver::optimal);
        EXPECT_EQ(assignment, c.optimal) << c.name;
    }

    // The output vector is replaced, not appended to: its earlier contents vanish for an empty
    // matrix, and two rows without columns give two -1 entries, each case with total 0.
    std::vector<int> assignment{7, 7};
    EXPECT_DOUBLE_EQ(AssignmentProblemSolver().Solve({}, assignment), 0.0);
    EXPECT_TRUE(assignment.empty());
    EXPECT_DOUBLE_EQ(AssignmentProblemSolver().Solve({{}, {}}, assignment), 0.0);
    EXPECT_EQ(assignment, (std::vector<int>{-1, -1}));
}

TEST(AssignmentProblemSolverTest, GreedyMethodsTakeTheCheapestFirst)
{
    const Matrix crossed{{1.0, 2.0}, {2.0, 100.0}};
    for (auto method : {AssignmentProblemSolver::many_forbidden_assignments,
                        AssignmentProblemSolver::without_forbidden_assignments}) {
        std::vector<int> assignment;
        // Cheapest first takes 1.0 at (0,0), which leaves row 1 only column 1 at 100, hence 101
        // against the optimal 4.
        EXPECT_DOUBLE_EQ(AssignmentProblemSolver().Solve(crossed, assignment, method), 101.0);
        EXPECT_EQ(assignment, (std::vector<int>{0, 1}));

        // Ties go to the lowest row, then the lowest column.
        AssignmentProblemSolver().Solve({{3.0, 1.0, 1.0}, {1.0, 1.0, 3.0}}, assignment, method);
        // The cheapest value 1.0 sits at (0,1), (0,2), (1,0) and (1,1); row 0 takes column 1, and
        // row 1 then takes column 0 at 1.0 over column 2 at 3.0.
        EXPECT_EQ(assignment, (std::vector<int>{1, 0}));
        AssignmentProblemSolver().Solve({{2.0, 2.0}, {2.0, 2.0}, {2.0, 2.0}}, assignment, method);
        // Three equal rows for two columns: the first two rows get the columns in order and row 2
        // is left at -1.
        EXPECT_EQ(assignment, (std::vector<int>{0, 1, -1}));
    }
}

TEST(AssignmentProblemSolverTest, ForbiddenPairs)
{
    // Row 0 can only take column 0, so method 1 keeps column 0 for it; the
    // plain greedy method hands column 0 to the cheaper row 1 and strands row 0.
    const Matrix oneChoice{{1.0, DBL_MAX}, {0.5, 2.0}};
    std::vector<int> assignment;
    // The total is 1.0 + 2.0 = 3.0, with row 1 moved to its dearer column.
    EXPECT_DOUBLE_EQ(AssignmentProblemSolver().Solve(oneChoice, assignment, AssignmentProblemSolver::many_forbidden_assignments), 3.0);
    EXPECT_EQ(assignment, (std::vector<int>{0, 1}));
    AssignmentProblemSolver().Solve(oneChoice, assignment, AssignmentProblemSolver::without_forbidden_assignments);
    EXPECT_EQ(assignment, (std::vector<int>{-1, 0}));

    // A row whose choices are all columns nobody else wants takes the cheapest.
    const Matrix ownColumns{{4.0, 2.0, DBL_MAX}, {DBL_MAX, DBL_MAX, 1.0}};
    AssignmentProblemSolver().Solve(ownColumns, assignment, AssignmentProblemSolver::many_forbidden_assignments);
    // Row 0 takes column 1 at 2.0 over column 0 at 4.0, and row 1 takes column 2, the only one it
    // may have.
    EXPECT_EQ(assignment, (std::vector<int>{1, 2}));

    // The same for a column: the cheapest of the rows that want nothing else.
    const Matrix ownRows{{4.0, DBL_MAX}, {2.0, DBL_MAX}, {DBL_MAX, 1.0}};
    AssignmentProblemSolver().Solve(ownRows, assignment, AssignmentProblemSolver::many_forbidden_assignments);
    // Column 0 goes to row 1 at 2.0 rather than row 0 at 4.0, so row 0 is left unmatched.
    EXPECT_EQ(assignment, (std::vector<int>{-1, 0, 1}));

    const Matrix allForbidden{{DBL_MAX, DBL_MAX}, {DBL_MAX, DBL_MAX}};
    for (auto method : {AssignmentProblemSolver::many_forbidden_assignments,
                        AssignmentProblemSolver::without_forbidden_assignments}) {
        // With every pair forbidden nothing is matched and the total is 0, not a sum of DBL_MAX
        // entries.
        EXPECT_DOUBLE_EQ(AssignmentProblemSolver().Solve(allForbidden, assignment, method), 0.0);
        EXPECT_EQ(assignment, (std::vector<int>{-1, -1}));
    }
}

TEST(AssignmentProblemSolverTest, NegativeEntriesAreReportedOnceEachAndStillSolved)
{
    std::ostringstream log;
    // Debug output goes to the string stream only for the Solve call and is detached right after,
    // before the stream is read.
    Debug::getInstance().setOutputForTesting(&log, true);
    std::vector<int> assignment;
    AssignmentProblemSolver().Solve({{-1.0, 2.0}, {3.0, -4.0}, {0.0, 1.0}}, assignment);
    Debug::getInstance().setOutputForTesting(nullptr, false);

    const std::string text = log.str();
    const std::string message = "All matrix elements have to be non-negative.";
    std::size_t count = 0;
    for (std::size_t at = text.find(message); at != std::string::npos; at = text.find(message, at + 1))
        ++count;
    // The two negative entries, -1.0 and -4.0, give two messages; the diagonal is still chosen for
    // a total of -5, and row 2 is left unmatched.
    EXPECT_EQ(count, 2U);
    EXPECT_EQ(assignment, (std::vector<int>{0, 1, -1}));
}

}
