/*
 * Solves a sparse minimum-cost assignment by a Hungarian method that works on an edge list.
 * FindBestAssignment turns the sorted entries into edges, giving a missing row or column a
 * negative dummy index, and sizes every working array to the row and column ranges those edges
 * span. It reduces costs by row and column minima and greedily matches zero-cost edges. It then
 * alternates searchAndAugment, a breadth-first search along zero edges, with a shift of the cover
 * by the smallest uncovered reduced cost, until each row that has an edge is matched. The tags and
 * total come from the chosen edges that carry an entry.
 */
#include "tracking/mht/ASSIGNMENT_SOLVER.h"

#include <cmath>
#include <limits>

namespace mht {

namespace {
// Serves as the result when no complete assignment exists and as the start of every minimum; tests
// written as !(x < infinity) also catch NaN.
constexpr double infinity = std::numeric_limits<double>::infinity();
}

// An edge's reduced cost starts at its real cost, and the ranges widen to take in negative dummy
// indices.
void ASSIGNMENT_SOLVER::addEdge(int row, int col, double cost, const ROW_COL_COST* entry)
{
    edges.push_back(Edge{row, col, cost, entry});
    minRow = std::min(minRow, row);
    maxRow = std::max(maxRow, row);
    minCol = std::min(minCol, col);
    maxCol = std::max(maxCol, col);
}

// Moving the cover changes which edges have zero reduced cost, so every row's candidate columns
// are collected again from scratch.
void ASSIGNMENT_SOLVER::rebuildZeroLists()
{
    for (int r = minRow; r <= maxRow; ++r)
        possMateForRow[r].clear();
    for (const Edge& edge : edges)
        if (edge.reduced == 0.0)
            possMateForRow[edge.row].push_back(edge.col);
}

double ASSIGNMENT_SOLVER::FindBestAssignment(const std::vector<ROW_COL_COST>& entries, int rows, int cols,
                                             std::vector<void*>& tags)
{
    tags.clear();
    if (entries.empty())
        return 0.0;

    // Edges: of entries with equal row and column only the first (cheapest)
    // counts; an entry without a report becomes an edge of its column's dummy
    // row, a report entry also gets a zero-cost complement edge that lets its
    // column's dummy row stand aside while the report entry is chosen.
    edges.clear();
    minRow = 0;
    maxRow = -1;
    minCol = 0;
    maxCol = -1;
    const ROW_COL_COST* previous = nullptr;
    for (const ROW_COL_COST& entry : entries) {
        // Sorting makes duplicates adjacent. `previous` is updated before the cost test, so a
        // duplicate of a skipped infinite entry is skipped too.
        if (previous != nullptr && previous->row == entry.row && previous->col == entry.col)
            continue;
        previous = &entry;
        if (!(entry.cost < infinity) || (entry.row < 0 && entry.col < 0))
            continue;
        if (entry.row < 0) {
            // An entry with no row becomes an edge of its column's dummy row: column 3 gives row
            // -4. Since -col-1 is always negative, it never collides with a real row.
            addEdge(-entry.col - 1, entry.col, entry.cost, &entry);
        } else if (entry.col < 0) {
            // An entry with no column uses the dummy column -row-1: row 2 gives column -3.
            addEdge(entry.row, -entry.row - 1, entry.cost, &entry);
        } else {
            addEdge(entry.row, entry.col, entry.cost, &entry);
            // The entry (2, 3) also adds the zero-cost edge (-4, -3). When (2, 3) is chosen, dummy
            // row -4 can take this edge instead of a real edge of column 3.
            addEdge(-entry.col - 1, -entry.row - 1, 0.0, nullptr);
        }
    }
    // Every entry was skipped, which differs from the empty problem above that returns 0.
    if (edges.empty())
        return infinity;
    (void)rows;
    (void)cols;

    // The ranges come from the edges alone; `rows` and `cols` are ignored. Lower bounds may be
    // negative because of dummy indices.
    possMateForRow.setRange(minRow, maxRow);
    numEdgesForRow.setRange(minRow, maxRow);
    mateForRow.setRange(minRow, maxRow);
    minCostInRow.setRange(minRow, maxRow);
    rowPredecessor.setRange(minRow, maxRow);
    rowIsEssential.setRange(minRow, maxRow);
    mateForCol.setRange(minCol, maxCol);
    minCostInCol.setRange(minCol, maxCol);
    colIsMarked.setRange(minCol, maxCol);
    numEdgesForRow.fill(0);
    mateForRow.fill(none);
    mateForCol.fill(none);
    minCostInRow.fill(infinity);
    minCostInCol.fill(infinity);
    for (int r = minRow; r <= maxRow; ++r)
        possMateForRow[r].clear();
    // Each row is queued at most once per search, so the capacity covers the whole row range.
    rowToSearch.reset(maxRow - minRow + 2);

    // Counts the distinct rows with at least one edge; each of them must end up matched.
    numAssignmentsNeeded = 0;
    for (const Edge& edge : edges)
        if (numEdgesForRow[edge.row]++ == 0)
            ++numAssignmentsNeeded;

    // Only real rows and real columns are reduced; edges of dummy rows and dummy columns keep
    // their costs in that step.
    for (const Edge& edge : edges)
        if (edge.row >= 0)
            minCostInRow[edge.row] = std::min(minCostInRow[edge.row], edge.reduced);
    for (Edge& edge : edges)
        if (edge.row >= 0)
            edge.reduced -= minCostInRow[edge.row];
    for (const Edge& edge : edges)
        if (edge.col >= 0)
            minCostInCol[edge.col] = std::min(minCostInCol[edge.col], edge.reduced);
    for (Edge& edge : edges)
        if (edge.col >= 0)
            edge.reduced -= minCostInCol[edge.col];

    // Greedy start: the first zero edge whose row and column are both free becomes a match.
    numAssignmentsMade = 0;
    for (const Edge& edge : edges) {
        if (edge.reduced != 0.0)
            continue;
        possMateForRow[edge.row].push_back(edge.col);
        if (mateForRow[edge.row] == none && mateForCol[edge.col] == none) {
            mateForRow[edge.row] = edge.col;
            mateForCol[edge.col] = edge.row;
            ++numAssignmentsMade;
        }
    }

    // Each successful search adds one match. Otherwise the cover moves, which creates a new
    // uncovered zero edge or shows that none can exist.
    while (numAssignmentsMade < numAssignmentsNeeded) {
        if (searchAndAugment())
            continue;
        // No augmenting path over zero edges: move the cover.
        for (int r = minRow; r <= maxRow; ++r)
            rowIsEssential[r] = mateForRow[r] != none && !colIsMarked[mateForRow[r]];
        double delta = infinity;
        for (const Edge& edge : edges)
            if (!rowIsEssential[edge.row] && !colIsMarked[edge.col])
                delta = std::min(delta, edge.reduced);
        if (!(delta < infinity))
            return infinity;
        // Matched edges keep a zero reduced cost. Either the column is marked and the row is not
        // essential, or the row is essential and the column is not marked; both cases are left
        // unchanged.
        for (Edge& edge : edges) {
            const bool essential = rowIsEssential[edge.row] != 0;
            const bool marked = colIsMarked[edge.col] != 0;
            if (essential && marked)
                edge.reduced += delta;
            else if (!essential && !marked)
                edge.reduced -= delta;
        }
        rebuildZeroLists();
    }

    // The total sums original entry costs, not reduced costs. Complement edges carry no entry and
    // add nothing.
    double total = 0.0;
    for (const Edge& edge : edges)
        if (edge.entry != nullptr && mateForCol[edge.col] == edge.row) {
            tags.push_back(edge.entry->tag);
            total += edge.entry->cost;
        }
    return total;
}

// The search starts from every free row that has edges. A zero edge to a matched column queues
// that column's mate and marks the column. A zero edge to a free column ends the search: the path
// is flipped back through rowPredecessor, so each row on it takes the column that led to it, and
// the root row takes its first match.
bool ASSIGNMENT_SOLVER::searchAndAugment()
{
    colIsMarked.fill(0);
    rowToSearch.clear();
    for (int r = minRow; r <= maxRow; ++r) {
        rowPredecessor[r] = none;
        if (mateForRow[r] == none && numEdgesForRow[r] > 0)
            rowToSearch.push(r);
    }
    while (!rowToSearch.isEmpty()) {
        const int row = rowToSearch.pop();
        for (const int col : possMateForRow[row]) {
            const int mate = mateForCol[col];
            if (mate == none) {
                int current = row;
                int column = col;
                for (;;) {
                    const int formerColumn = mateForRow[current];
                    mateForRow[current] = column;
                    mateForCol[column] = current;
                    if (rowPredecessor[current] == none)
                        break;
                    column = formerColumn;
                    current = rowPredecessor[current];
                }
                ++numAssignmentsMade;
                return true;
            }
            // A row is queued at most once per search.
            if (rowPredecessor[mate] == none && mate != row) {
                rowPredecessor[mate] = row;
                colIsMarked[col] = 1;
                rowToSearch.push(mate);
            }
        }
    }
    return false;
}

}
