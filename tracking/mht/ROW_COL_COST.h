#pragma once

#include <algorithm>
#include <vector>

namespace mht {

// One entry of an assignment problem: a report row (or -1 for an entry that
// uses no report), a column (or -1), its cost and the tag handed back when
// the entry is chosen.
struct ROW_COL_COST {
    int row = -1;
    int col = -1;
    double cost = 0.0;
    void* tag = nullptr;
};

// Row, then column, then cost, ascending. Every problem is sorted before use.
inline bool compareRCCs(const ROW_COL_COST& a, const ROW_COL_COST& b)
{
    if (a.row != b.row)
        return a.row < b.row;
    if (a.col != b.col)
        return a.col < b.col;
    return a.cost < b.cost;
}

inline void SortAssignmentProblem(std::vector<ROW_COL_COST>& entries)
{
    std::stable_sort(entries.begin(), entries.end(), compareRCCs);
}

}
