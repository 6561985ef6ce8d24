#pragma once

#include <limits>
#include <vector>

#include "tracking/mht/DLISTnode.h"
#include "tracking/mht/ROW_COL_COST.h"

namespace mht {

class ASSIGNMENT_SOLVER;

// One queued assignment problem (or Murty subproblem) and, once solved, its
// best solution. While unsolved, `cost` is a lower bound: -infinity for a new
// problem, the parent's cost for a subproblem.
class apqSOLUTION : public DLISTnode {
public:
    apqSOLUTION(void* problemTag, std::vector<ROW_COL_COST> entries, int numRows, int numCols);

    void setup(std::vector<void*> fixedTags, double baseCost, double cost);
    // Solves the remaining entries unless solved; an infeasible problem gets
    // cost +infinity and stays unsolved.
    void solve(ASSIGNMENT_SOLVER& solver, std::vector<void*>& scratch);
    // Queues (right after this one, in `list`) the subproblems that exclude
    // one more of this solution's assignments each, fixing the earlier ones.
    template <class List>
    void partition(List& list);
    void getSolutionTags(std::vector<void*>& tags) const { tags = assignments; }

    bool isSolved() const { return solved; }
    bool isInfeasible() const { return !solved && cost > std::numeric_limits<double>::max(); }
    void* getProblemTag() const { return problemTag; }
    double getCost() const { return cost; }
    double getBaseCost() const { return baseCost; }
    int getNumEntries() const { return static_cast<int>(entries.size()); }
    int getNumFixed() const { return numFixed; }
    const std::vector<void*>& getAssignments() const { return assignments; }
    const std::vector<ROW_COL_COST>& getEntries() const { return entries; }

private:
    // Removes the entry with this tag and makes the subproblem that excludes
    // it when it can be feasible; returns it or null.
    std::unique_ptr<apqSOLUTION> excludeAndFix(void* tag);

    void* problemTag;
    double baseCost = 0.0;
    double cost = -std::numeric_limits<double>::infinity();
    bool solved = false;
    std::vector<void*> assignments;
    int numFixed = 0;
    std::vector<void*> fixedTags;
    std::vector<ROW_COL_COST> entries;
    int numRows;
    int numCols;
};

template <class List>
void apqSOLUTION::partition(List& list)
{
    apqSOLUTION* position = this;
    for (int index = numFixed; index < static_cast<int>(assignments.size()); ++index)
        if (std::unique_ptr<apqSOLUTION> sub = excludeAndFix(assignments[static_cast<std::size_t>(index)]))
            position = list.insertAfter(position, std::move(sub));
}

}
