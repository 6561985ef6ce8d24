/*
 * Checks the mht assignment solver and its ranked queue against exhaustive enumeration on small
 * random problems. Each problem is shaped like the tracker's: one report-free entry per column and
 * random report entries, sorted with SortAssignmentProblem. FindBestAssignment must return the
 * cheapest complete assignment and the tags of its chosen entries, or infinity when none exists.
 * ASSIGNMENT_PQUEUE must hand out every feasible assignment of its problems, across problems, in
 * non-decreasing cost, and then return nullptr.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tracking/mht/ASSIGNMENT_PQUEUE.h"
#include "tracking/mht/ASSIGNMENT_SOLVER.h"

using namespace mht;

namespace {

// The solver's answer when no complete assignment exists.
constexpr double infinity = std::numeric_limits<double>::infinity();

// Problems shaped as the tracker makes them: every column has one entry
// without a report (row -1) and entries for some of the report rows.
struct Problem {
    std::vector<ROW_COL_COST> entries;
    int rows = 0;
    int cols = 0;
};

// Costs are rounded to whole numbers from 0 to 10, so sums are exact in double and equal-cost ties
// are common.
Problem randomProblem(std::mt19937& random, int rows, int cols)
{
    std::uniform_real_distribution<double> cost(0.0, 10.0);
    std::bernoulli_distribution offered(0.6);
    Problem p;
    p.rows = rows;
    p.cols = cols;
    // Tags are addresses in one shared store, and tag restarts at 0 on every call. Entries within
    // a problem get distinct tags, but two problems reuse the same addresses, so costOf must be
    // given the right problem.
    static std::vector<int> tagStore(1000);
    int tag = 0;
    for (int c = 0; c < cols; ++c) {
        p.entries.push_back({-1, c, std::round(cost(random)), &tagStore[static_cast<std::size_t>(tag++)]});
        for (int r = 0; r < rows; ++r)
            if (offered(random))
                p.entries.push_back({r, c, std::round(cost(random)), &tagStore[static_cast<std::size_t>(tag++)]});
    }
    // Every report needs a taker: the false-alarm-like column rows x.
    for (int r = 0; r < rows; ++r) {
        bool taken = false;
        for (const auto& e : p.entries)
            taken = taken || e.row == r;
        // A row no column offered is given to column 0 at cost 7, so every row has at least one
        // entry.
        if (!taken)
            p.entries.push_back({r, 0, 7.0, &tagStore[static_cast<std::size_t>(tag++)]});
    }
    SortAssignmentProblem(p.entries);
    return p;
}

// Every complete assignment: one entry per column, every report row used once.
void enumerate(const Problem& p, int col, std::vector<bool>& rowUsed, double cost, std::vector<double>& out)
{
    // A full pass over the columns counts only if every report row was used; a row left over means
    // the assignment is incomplete.
    if (col == p.cols) {
        for (int r = 0; r < p.rows; ++r)
            if (!rowUsed[static_cast<std::size_t>(r)])
                return;
        out.push_back(cost);
        return;
    }
    for (const auto& e : p.entries) {
        if (e.col != col)
            continue;
        // Row -1 entries mark no row as used, so any number of columns may take them.
        if (e.row >= 0) {
            if (rowUsed[static_cast<std::size_t>(e.row)])
                continue;
            rowUsed[static_cast<std::size_t>(e.row)] = true;
        }
        enumerate(p, col + 1, rowUsed, cost + e.cost, out);
        if (e.row >= 0)
            rowUsed[static_cast<std::size_t>(e.row)] = false;
    }
}

std::vector<double> bruteForce(const Problem& p)
{
    std::vector<bool> used(static_cast<std::size_t>(p.rows), false);
    std::vector<double> costs;
    enumerate(p, 0, used, 0.0, costs);
    std::sort(costs.begin(), costs.end());
    return costs;
}

// Maps each tag back to its entry's cost; within one problem tags are unique, so each entry is
// counted at most once.
double costOf(const Problem& p, const std::vector<void*>& tags)
{
    double sum = 0.0;
    for (void* tag : tags)
        for (const auto& e : p.entries)
            if (e.tag == tag)
                sum += e.cost;
    return sum;
}

TEST(ASSIGNMENT_PQUEUETest, EverySolutionMatchesBruteForceInNonDecreasingCost)
{
    std::mt19937 random(5);
    ASSIGNMENT_SOLVER solver;
    int feasible = 0;
    for (int round = 0; round < 60; ++round) {
        // rows cycles 1 to 4 every round and cols steps every four rounds. Round 5 gives 2 rows
        // and 2 columns, and the 60 rounds cover all 16 shapes several times.
        const int rows = 1 + round % 4;
        const int cols = 1 + (round / 4) % 4;
        const Problem p = randomProblem(random, rows, cols);
        const std::vector<double> expected = bruteForce(p);
        std::vector<void*> tags;
        const double best = solver.FindBestAssignment(p.entries, p.rows, p.cols, tags);
        if (expected.empty()) {
            // More reports than the columns can take.
            EXPECT_EQ(infinity, best) << "round " << round;
            continue;
        }
        EXPECT_DOUBLE_EQ(expected.front(), best) << "round " << round;
        EXPECT_DOUBLE_EQ(best, costOf(p, tags));
        // A complete assignment picks exactly one entry per column.
        EXPECT_EQ(static_cast<std::size_t>(cols), tags.size());

        ASSIGNMENT_PQUEUE queue;
        int problemTag = 0;
        queue.addProblem(&problemTag, p.entries, p.rows, p.cols);
        std::vector<double> ranked;
        // Each solution returns the tag given to addProblem; nullptr ends the loop.
        while (void* tag = queue.getNextSolution(tags)) {
            EXPECT_EQ(&problemTag, tag);
            ranked.push_back(costOf(p, tags));
        }
        // Equal costs appear once per distinct assignment, so the queue must neither skip nor
        // repeat an assignment.
        EXPECT_EQ(expected, ranked) << "round " << round;
        ++feasible;
    }
    // Requires at least 30 feasible rounds, so the ranking check is not run on mostly infeasible
    // problems.
    EXPECT_GT(feasible, 30);
}

TEST(ASSIGNMENT_PQUEUETest, SolutionsOfSeveralProblemsAreRankedAcrossThem)
{
    std::mt19937 random(11);
    const Problem a = randomProblem(random, 2, 2);
    const Problem b = randomProblem(random, 2, 3);
    std::vector<double> expected = bruteForce(a);
    const std::vector<double> fromB = bruteForce(b);
    expected.insert(expected.end(), fromB.begin(), fromB.end());
    std::sort(expected.begin(), expected.end());

    ASSIGNMENT_PQUEUE queue;
    int tagA = 0;
    int tagB = 0;
    queue.addProblem(&tagA, a.entries, a.rows, a.cols);
    queue.addProblem(&tagB, b.entries, b.rows, b.cols);
    std::vector<void*> tags;
    std::vector<double> ranked;
    while (void* tag = queue.getNextSolution(tags))
        ranked.push_back(costOf(tag == &tagA ? a : b, tags));
    EXPECT_EQ(expected, ranked);

    // Removing a problem drops all its queued solutions.
    queue.addProblem(&tagA, a.entries, a.rows, a.cols);
    queue.addProblem(&tagB, b.entries, b.rows, b.cols);
    // One solution is taken first, so removal must also drop solutions derived from one already
    // handed out.
    ASSERT_NE(nullptr, queue.getNextSolution(tags));
    queue.removeProblem(&tagA);
    while (void* tag = queue.getNextSolution(tags))
        EXPECT_EQ(&tagB, tag);
}

TEST(ASSIGNMENT_PQUEUETest, EmptyInfeasibleAndRepeatedEntries)
{
    ASSIGNMENT_SOLVER solver;
    // Prefilled so the test can see that the solver clears tags.
    std::vector<void*> tags{nullptr};
    // With no columns and no entries the best cost is 0 and no tags are returned.
    EXPECT_EQ(0.0, solver.FindBestAssignment({}, 1, 0, tags));
    EXPECT_TRUE(tags.empty());

    // Two reports that only one column can take.
    int t[6];
    std::vector<ROW_COL_COST> blocked = {{-1, 0, 1.0, &t[0]}, {0, 0, 1.0, &t[1]}, {1, 0, 1.0, &t[2]}};
    SortAssignmentProblem(blocked);
    EXPECT_EQ(infinity, solver.FindBestAssignment(blocked, 2, 1, tags));
    ASSIGNMENT_PQUEUE queue;
    // An infeasible problem yields no solution and leaves the queue empty.
    queue.addProblem(&t[0], blocked, 2, 1);
    EXPECT_EQ(nullptr, queue.getNextSolution(tags));
    EXPECT_TRUE(queue.isEmpty());

    // An infinite cost is never chosen.
    std::vector<ROW_COL_COST> impossible = {{-1, 0, infinity, &t[0]}, {0, 0, 2.0, &t[1]}};
    // The report-free entry costs infinity, so the only finite assignment takes the report entry,
    // cost 2.
    SortAssignmentProblem(impossible);
    EXPECT_EQ(2.0, solver.FindBestAssignment(impossible, 1, 1, tags));
    EXPECT_EQ(std::vector<void*>{&t[1]}, tags);

    // Of two entries with the same row and column the cheaper comes first;
    // once it is excluded the dearer one is the next solution.
    std::vector<ROW_COL_COST> twice = {{0, 0, 5.0, &t[3]}, {0, 0, 2.0, &t[4]}, {-1, 0, 9.0, &t[5]}};
    SortAssignmentProblem(twice);
    // The queue is empty again here, so only this problem's solutions follow.
    queue.addProblem(&t[0], twice, 1, 1);
    ASSERT_NE(nullptr, queue.getNextSolution(tags));
    EXPECT_EQ(std::vector<void*>{&t[4]}, tags);
    ASSERT_NE(nullptr, queue.getNextSolution(tags));
    EXPECT_EQ(std::vector<void*>{&t[3]}, tags);
    // The report row has no other taker left: no third solution.
    EXPECT_EQ(nullptr, queue.getNextSolution(tags));
}

}
