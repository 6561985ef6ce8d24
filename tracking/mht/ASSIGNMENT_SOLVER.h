#pragma once

#include <vector>

#include "tracking/mht/QUEUE_OF.h"
#include "tracking/mht/ROW_COL_COST.h"
#include "tracking/mht/VECTOR_OF.h"

namespace mht {

// Minimum-cost assignment on a sparse list of row-column-cost entries (a
// Hungarian method on the edges). Every report row that occurs must be used
// by exactly one chosen entry; a column that also has an entry without a
// report gets exactly one chosen entry. Entries of infinite cost are never
// chosen. The working arrays belong to the solver object, are reused by
// every call and only grow.
class ASSIGNMENT_SOLVER {
public:
    // The minimum total cost and, in `tags`, the tags of the chosen entries;
    // 0 with no tags for an empty problem, +infinity when no complete
    // assignment exists. The entries must be sorted (SortAssignmentProblem).
    double FindBestAssignment(const std::vector<ROW_COL_COST>& entries, int rows, int cols, std::vector<void*>& tags);

private:
    struct Edge {
        int row;
        int col;
        double reduced;
        const ROW_COL_COST* entry;
    };
    static constexpr int none = 2147483647;

    void addEdge(int row, int col, double cost, const ROW_COL_COST* entry);
    void rebuildZeroLists();
    // One breadth-first search for an augmenting path; true when it augmented.
    bool searchAndAugment();

    std::vector<Edge> edges;
    int minRow = 0, maxRow = -1, minCol = 0, maxCol = -1;
    VECTOR_OF<std::vector<int>> possMateForRow;
    VECTOR_OF<int> numEdgesForRow;
    VECTOR_OF<int> mateForRow;
    VECTOR_OF<int> mateForCol;
    VECTOR_OF<double> minCostInRow;
    VECTOR_OF<double> minCostInCol;
    VECTOR_OF<int> rowPredecessor;
    VECTOR_OF<char> rowIsEssential;
    VECTOR_OF<char> colIsMarked;
    QUEUE_OF<int> rowToSearch;
    int numAssignmentsNeeded = 0;
    int numAssignmentsMade = 0;
};

}
