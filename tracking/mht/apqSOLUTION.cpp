/*
 * One node of ranked assignment. solve asks the solver for the best assignment of the remaining
 * entries and puts the tags fixed by the parent in front of them. partition calls excludeAndFix on
 * each not-yet-fixed assignment in order. Each call spawns a subproblem that forbids that
 * assignment while keeping the earlier ones fixed, then fixes the assignment here for the next
 * call. numFixed counts the leading entries of assignments that are fixed.
 */
#include "tracking/mht/apqSOLUTION.h"

#include <algorithm>

#include "tracking/mht/ASSIGNMENT_SOLVER.h"

namespace mht {

apqSOLUTION::apqSOLUTION(void* problemTag, std::vector<ROW_COL_COST> entries, int numRows, int numCols)
    : problemTag(problemTag), entries(std::move(entries)), numRows(numRows), numCols(numCols)
{
}

void apqSOLUTION::setup(std::vector<void*> fixed, double base, double bound)
{
    fixedTags = std::move(fixed);
    numFixed = static_cast<int>(fixedTags.size());
    baseCost = base;
    cost = bound;
}

void apqSOLUTION::solve(ASSIGNMENT_SOLVER& solver, std::vector<void*>& scratch)
{
    if (solved)
        return;
    const double result = solver.FindBestAssignment(entries, numRows, numCols, scratch);
    // A result above the largest double is +infinity: the problem is infeasible and stays
    // unsolved, which is what isInfeasible tests.
    if (result > std::numeric_limits<double>::max()) {
        cost = result;
        return;
    }
    assignments = fixedTags;
    assignments.insert(assignments.end(), scratch.begin(), scratch.end());
    cost = baseCost + result;
    solved = true;
    // The fixed tags now lead assignments, so the separate copy is released.
    fixedTags.clear();
    fixedTags.shrink_to_fit();
}

std::unique_ptr<apqSOLUTION> apqSOLUTION::excludeAndFix(void* tag)
{
    const auto found = std::find_if(entries.begin(), entries.end(), [tag](const ROW_COL_COST& e) { return e.tag == tag; });
    if (found == entries.end()) {
        // An assignment with no matching entry is only counted as fixed and gives no subproblem.
        ++numFixed;
        return nullptr;
    }
    const ROW_COL_COST chosen = *found;
    entries.erase(found);
    const int row = chosen.row;
    const int col = chosen.col;

    // A negative row counts as covered. The subproblem is made only if some other entry still uses
    // the row and some other entry uses the column; otherwise excluding the chosen entry would
    // leave that row or column unassignable.
    const bool rowCovered = row < 0 || std::any_of(entries.begin(), entries.end(), [row](const ROW_COL_COST& e) { return e.row == row; });
    const bool colCovered = std::any_of(entries.begin(), entries.end(), [col](const ROW_COL_COST& e) { return e.col == col; });
    std::unique_ptr<apqSOLUTION> sub;
    if (rowCovered && colCovered) {
        sub = std::make_unique<apqSOLUTION>(problemTag, entries, numRows, numCols);
        // The subproblem keeps the first numFixed assignments as its fixed tags and starts with
        // this solution's cost as its lower bound.
        sub->setup(std::vector<void*>(assignments.begin(), assignments.begin() + numFixed), baseCost, cost);
    }

    // Fixing the chosen entry here removes every other entry sharing its column, or its row when
    // the row is non-negative, and adds its cost to the base.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [row, col](const ROW_COL_COST& e) { return (row >= 0 && e.row == row) || e.col == col; }),
                  entries.end());
    baseCost += chosen.cost;
    ++numFixed;
    return sub;
}

}
