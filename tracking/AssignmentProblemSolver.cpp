/*
 * Solves the assignment problem for a rectangular cost matrix. Solve copies the rows into a
 * column-major Work buffer and hands it to one of three solvers. The optimal solver runs the
 * Hungarian method: it keeps star, prime and cover flags in Munkres and moves between the step
 * functions as a small state machine until enough columns are covered. The greedy solver
 * repeatedly takes the cheapest open entry. The pruning solver first settles pairs forced by
 * DBL_MAX marks and then falls back to the greedy one. Every solver writes into the same Work
 * buffer, so Solve sums costs from the caller's untouched matrix.
 */
#include "tracking/AssignmentProblemSolver.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "util/Debug.h"

namespace {

// Index sentinel meaning "not found" for row and column searches below.
constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

bool isZero(double value)
{
    // An absolute tolerance, so only entries within about 2.2e-16 of zero count as zeros after the
    // reductions and step5 shifts.
    return std::fabs(value) < DBL_EPSILON;
}

}

double AssignmentProblemSolver::Solve(const std::vector<std::vector<double>>& distMatrixIn,
                                      std::vector<int>& assignment, TMethod method)
{
    Work work;
    work.rows = distMatrixIn.size();
    // Column count comes from the first row, so every row must be at least that long.
    work.columns = work.rows == 0 ? 0 : distMatrixIn[0].size();
    // Every row starts unassigned, so rows a solver leaves alone report -1, and an empty matrix
    // returns 0 with no pairs.
    assignment.assign(work.rows, -1);
    if (work.rows == 0 || work.columns == 0)
        return 0.0;

    // Column-major layout: entry (r, c) lands at r + rows * c, matching Work::at.
    work.dist.resize(work.rows * work.columns);
    for (std::size_t r = 0; r < work.rows; ++r)
        for (std::size_t c = 0; c < work.columns; ++c)
            work.at(r, c) = distMatrixIn[r][c];

    switch (method) {
    case optimal:
        assignmentoptimal(assignment, work);
        break;
    case many_forbidden_assignments:
        assignmentsuboptimal1(assignment, work);
        break;
    case without_forbidden_assignments:
        assignmentsuboptimal2(assignment, work);
        break;
    }

    // Costs are read from the input, because each solver rewrites work.dist (reductions or DBL_MAX
    // blanks).
    double cost = 0.0;
    for (std::size_t r = 0; r < work.rows; ++r)
        if (assignment[r] >= 0)
            cost += distMatrixIn[r][static_cast<std::size_t>(assignment[r])];
    return cost;
}

void AssignmentProblemSolver::assignmentoptimal(std::vector<int>& assignment, Work& work)
{
    const std::size_t rows = work.rows;
    const std::size_t columns = work.columns;
    // A negative entry is only logged; the method still runs on it.
    for (double value : work.dist)
        if (value < 0.0)
            cDebug << "All matrix elements have to be non-negative." << std::endl;

    Munkres m{work, std::vector<char>(rows * columns, 0), std::vector<char>(rows * columns, 0),
              std::vector<char>(rows, 0), std::vector<char>(columns, 0), 0};

    // With more rows than columns, each column is reduced by its minimum, so every column gets a
    // zero. For example, column [3, 5, 4] becomes [0, 2, 1].
    if (columns < rows) {
        for (std::size_t c = 0; c < columns; ++c) {
            double smallest = work.at(0, c);
            for (std::size_t r = 1; r < rows; ++r)
                smallest = std::min(smallest, work.at(r, c));
            for (std::size_t r = 0; r < rows; ++r)
                work.at(r, c) -= smallest;
        }
        // Greedy initial stars: at most one per column (break) and one per row (coveredRows is
        // used as a temporary "row already starred" mark, cleared right after).
        for (std::size_t c = 0; c < columns; ++c)
            for (std::size_t r = 0; r < rows; ++r)
                if (isZero(work.at(r, c)) && !m.coveredRows[r]) {
                    m.starAt(r, c) = 1;
                    m.coveredColumns[c] = 1;
                    m.coveredRows[r] = 1;
                    break;
                }
        std::fill(m.coveredRows.begin(), m.coveredRows.end(), 0);
        // Done once every column is covered, since only `columns` pairs can exist.
        m.minDim = columns;
    } else {
        // Otherwise each row is reduced by its own minimum, so every row holds a zero.
        for (std::size_t r = 0; r < rows; ++r) {
            double smallest = work.at(r, 0);
            for (std::size_t c = 1; c < columns; ++c)
                smallest = std::min(smallest, work.at(r, c));
            for (std::size_t c = 0; c < columns; ++c)
                work.at(r, c) -= smallest;
        }
        // Stars the first zero of each row whose column has no star yet. coveredColumns keeps
        // those columns covered, which is the state step2a would produce.
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < columns; ++c)
                if (isZero(work.at(r, c)) && !m.coveredColumns[c]) {
                    m.starAt(r, c) = 1;
                    m.coveredColumns[c] = 1;
                    break;
                }
        m.minDim = rows;
    }

    std::size_t primeRow = 0;
    std::size_t primeColumn = 0;
    // Starts at twoB because both branches above already covered every starred column.
    Step step = Step::twoB;
    // Transitions: 2b ends or goes to 3; 3 goes to 4 (augment) or 5 (adjust); 5 returns to 3; 4
    // returns through 2a to 2b.
    while (step != Step::done) {
        switch (step) {
        case Step::twoA:
            step = step2a(m);
            break;
        case Step::twoB:
            step = step2b(m);
            break;
        case Step::three:
            step = step3(m, primeRow, primeColumn);
            break;
        case Step::four:
            step = step4(m, primeRow, primeColumn);
            break;
        case Step::five:
            step = step5(m);
            break;
        case Step::done:
            break;
        }
    }

    // Each row has at most one star. When rows exceed columns, the extra rows find none and stay
    // -1.
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c)
            if (m.starAt(r, c)) {
                assignment[r] = static_cast<int>(c);
                break;
            }
}

AssignmentProblemSolver::Step AssignmentProblemSolver::step2a(Munkres& m)
{
    // Only sets flags. After step4 every previously starred column still holds a star, so no cover
    // needs clearing here.
    for (std::size_t c = 0; c < m.work.columns; ++c)
        for (std::size_t r = 0; r < m.work.rows; ++r)
            if (m.starAt(r, c)) {
                m.coveredColumns[c] = 1;
                break;
            }
    return Step::twoB;
}

AssignmentProblemSolver::Step AssignmentProblemSolver::step2b(Munkres& m)
{
    // Each covered column holds exactly one star, so this count is the number of pairs found. For
    // example, a 3x4 matrix with three covered columns is finished.
    std::size_t covered = 0;
    for (char c : m.coveredColumns)
        covered += c ? 1 : 0;
    return covered == m.minDim ? Step::done : Step::three;
}

AssignmentProblemSolver::Step AssignmentProblemSolver::step3(Munkres& m, std::size_t& primeRow,
                                                           std::size_t& primeColumn)
{
    bool found = true;
    // Repeats until no zero lies in both an uncovered row and an uncovered column; then step5 must
    // create one.
    while (found) {
        found = false;
        for (std::size_t c = 0; c < m.work.columns && !found; ++c) {
            if (m.coveredColumns[c])
                continue;
            for (std::size_t r = 0; r < m.work.rows; ++r) {
                if (m.coveredRows[r] || !isZero(m.work.at(r, c)))
                    continue;
                // The zero is primed before its row is covered. This guarantees step4 finds a
                // prime in every starred row it reaches.
                m.primeAt(r, c) = 1;
                std::size_t starColumn = none;
                for (std::size_t sc = 0; sc < m.work.columns; ++sc)
                    if (m.starAt(r, sc)) {
                        starColumn = sc;
                        break;
                    }
                // A prime in a row without a star starts an augmenting path. Its position goes out
                // through the reference parameters.
                if (starColumn == none) {
                    primeRow = r;
                    primeColumn = c;
                    return Step::four;
                }
                m.coveredRows[r] = 1;
                // Covering the row and uncovering the star's column moves the cover onto the row,
                // which can expose zeros in earlier columns.
                m.coveredColumns[starColumn] = 0;
                found = true; // rescan from the first column
                break;
            }
        }
    }
    return Step::five;
}

AssignmentProblemSolver::Step AssignmentProblemSolver::step4(Munkres& m, std::size_t row, std::size_t column)
{
    const std::size_t rows = m.work.rows;
    // Changes go into a copy, so the walk below still reads the old stars and primes.
    std::vector<char> newStar = m.star;
    newStar[row + rows * column] = 1;

    // Alternating path: from the starting prime, unstar the star in its column, star the prime in
    // that star's row, and continue from that prime's column. The walk ends at a column with no
    // star, so the number of stars grows by one.
    std::size_t starColumn = column;
    std::size_t starRow = none;
    for (std::size_t r = 0; r < rows; ++r)
        if (m.starAt(r, starColumn)) {
            starRow = r;
            break;
        }
    while (starRow != none) {
        newStar[starRow + rows * starColumn] = 0;
        std::size_t primeColumn = none;
        for (std::size_t c = 0; c < m.work.columns; ++c)
            if (m.primeAt(starRow, c)) {
                primeColumn = c;
                break;
            }
        newStar[starRow + rows * primeColumn] = 1;
        starColumn = primeColumn;
        starRow = none;
        for (std::size_t r = 0; r < rows; ++r)
            if (m.starAt(r, starColumn)) {
                starRow = r;
                break;
            }
    }

    // Primes and row covers are reset for the next round; column covers are left for step2a to
    // rebuild.
    m.star.swap(newStar);
    std::fill(m.prime.begin(), m.prime.end(), 0);
    std::fill(m.coveredRows.begin(), m.coveredRows.end(), 0);
    return Step::twoA;
}

AssignmentProblemSolver::Step AssignmentProblemSolver::step5(Munkres& m)
{
    const std::size_t rows = m.work.rows;
    const std::size_t columns = m.work.columns;
    // h is the smallest entry that is in both an uncovered row and an uncovered column.
    double h = DBL_MAX;
    for (std::size_t r = 0; r < rows; ++r) {
        if (m.coveredRows[r])
            continue;
        for (std::size_t c = 0; c < columns; ++c)
            if (!m.coveredColumns[c])
                h = std::min(h, m.work.at(r, c));
    }
    // Adding h to covered rows and subtracting it from uncovered columns leaves singly covered
    // entries unchanged, lowers uncovered ones by h and raises doubly covered ones by h. For
    // example, with h = 2 an uncovered 2 becomes 0, which step3 can then prime, and no entry goes
    // negative.
    for (std::size_t r = 0; r < rows; ++r)
        if (m.coveredRows[r])
            for (std::size_t c = 0; c < columns; ++c)
                m.work.at(r, c) += h;
    for (std::size_t c = 0; c < columns; ++c)
        if (!m.coveredColumns[c])
            for (std::size_t r = 0; r < rows; ++r)
                m.work.at(r, c) -= h;
    return Step::three;
}

void AssignmentProblemSolver::assignmentsuboptimal2(std::vector<int>& assignment, Work& work)
{
    // Greedy: each round takes the smallest entry that is not DBL_MAX. On ties it takes the first
    // in row order, because the comparison is strict. Greedy can miss the optimum: for
    // [[1,2],[2,10]] it takes 1 and then 10 (total 11), while the best total is 2+2=4.
    for (;;) {
        double smallest = DBL_MAX;
        std::size_t bestRow = none;
        std::size_t bestColumn = none;
        for (std::size_t r = 0; r < work.rows; ++r)
            for (std::size_t c = 0; c < work.columns; ++c) {
                const double value = work.at(r, c);
                if (value != DBL_MAX && (bestRow == none || value < smallest)) {
                    smallest = value;
                    bestRow = r;
                    bestColumn = c;
                }
            }
        // Stops when every entry is DBL_MAX. Rows whose entries were all DBL_MAX from the start
        // keep -1.
        if (bestRow == none)
            return;
        assignment[bestRow] = static_cast<int>(bestColumn);
        // Blanking the chosen row and column keeps one column per row and one row per column, and
        // each round removes a row, so the loop ends.
        for (std::size_t c = 0; c < work.columns; ++c)
            work.at(bestRow, c) = DBL_MAX;
        for (std::size_t r = 0; r < work.rows; ++r)
            work.at(r, bestColumn) = DBL_MAX;
    }
}

void AssignmentProblemSolver::assignmentsuboptimal1(std::vector<int>& assignment, Work& work)
{
    const std::size_t rows = work.rows;
    const std::size_t columns = work.columns;
    // Per-row and per-column counts of allowed (non-DBL_MAX) entries. The forbid helper keeps them
    // equal to the marks.
    std::vector<int> rowAllowed(rows, 0);
    std::vector<int> columnAllowed(columns, 0);
    std::size_t allowed = 0;
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c)
            if (work.at(r, c) != DBL_MAX) {
                ++rowAllowed[r];
                ++columnAllowed[c];
                ++allowed;
            }

    // With nothing forbidden the pruning below cannot change anything, so the greedy solver runs
    // directly.
    if (allowed == rows * columns) {
        assignmentsuboptimal2(assignment, work);
        return;
    }
    if (allowed == 0)
        return;

    auto forbid = [&](std::size_t r, std::size_t c) {
        work.at(r, c) = DBL_MAX;
        --rowAllowed[r];
        --columnAllowed[c];
    };

    bool changed = true;
    // Pruning to a fixed point. If some row can use only column c, c is taken away from rows that
    // still have other options. The row pass does the same with roles swapped. Two single-option
    // rows competing for c both keep it.
    while (changed) {
        changed = false;
        for (std::size_t c = 0; c < columns; ++c) {
            bool hasUniqueRow = false;
            for (std::size_t r = 0; r < rows; ++r)
                if (work.at(r, c) != DBL_MAX && rowAllowed[r] == 1) {
                    hasUniqueRow = true;
                    break;
                }
            if (!hasUniqueRow)
                continue;
            for (std::size_t r = 0; r < rows; ++r)
                if (work.at(r, c) != DBL_MAX && rowAllowed[r] > 1) {
                    forbid(r, c);
                    changed = true;
                }
        }
        if (columns < 2)
            continue;
        for (std::size_t r = 0; r < rows; ++r) {
            bool hasUniqueColumn = false;
            for (std::size_t c = 0; c < columns; ++c)
                if (work.at(r, c) != DBL_MAX && columnAllowed[c] == 1) {
                    hasUniqueColumn = true;
                    break;
                }
            if (!hasUniqueColumn)
                continue;
            for (std::size_t c = 0; c < columns; ++c)
                if (work.at(r, c) != DBL_MAX && columnAllowed[c] > 1) {
                    forbid(r, c);
                    changed = true;
                }
        }
    }

    // Forbids only entries still allowed, so each counter is decremented once per entry.
    auto forbidRowAndColumn = [&](std::size_t row, std::size_t column) {
        for (std::size_t c = 0; c < columns; ++c)
            if (work.at(row, c) != DBL_MAX)
                forbid(row, c);
        for (std::size_t r = 0; r < rows; ++r)
            if (work.at(r, column) != DBL_MAX)
                forbid(r, column);
    };

    // A row with several options, all in columns that no other row can use, is given the cheapest
    // of them. For example, allowed costs 4 at column 1 and 2 at column 3, both columns unique to
    // this row, gives column 3. Rows with one or no option are left to the greedy pass.
    for (std::size_t r = 0; r < rows; ++r) {
        if (rowAllowed[r] <= 1)
            continue;
        bool allInUniqueColumns = true;
        for (std::size_t c = 0; c < columns && allInUniqueColumns; ++c)
            if (work.at(r, c) != DBL_MAX && columnAllowed[c] > 1)
                allInUniqueColumns = false;
        if (!allInUniqueColumns)
            continue;
        std::size_t best = none;
        for (std::size_t c = 0; c < columns; ++c)
            if (work.at(r, c) != DBL_MAX && columnAllowed[c] == 1 && (best == none || work.at(r, c) < work.at(r, best)))
                best = c;
        if (best == none)
            continue;
        assignment[r] = static_cast<int>(best);
        forbidRowAndColumn(r, best);
    }

    // Same rule with roles swapped: a column whose allowed rows have no other option takes its
    // cheapest row.
    for (std::size_t c = 0; c < columns; ++c) {
        if (columnAllowed[c] <= 1)
            continue;
        bool allInUniqueRows = true;
        for (std::size_t r = 0; r < rows && allInUniqueRows; ++r)
            if (work.at(r, c) != DBL_MAX && rowAllowed[r] > 1)
                allInUniqueRows = false;
        if (!allInUniqueRows)
            continue;
        std::size_t best = none;
        for (std::size_t r = 0; r < rows; ++r)
            if (work.at(r, c) != DBL_MAX && rowAllowed[r] == 1 && (best == none || work.at(r, c) < work.at(best, c)))
                best = r;
        if (best == none)
            continue;
        assignment[best] = static_cast<int>(c);
        forbidRowAndColumn(best, c);
    }

    // Whatever remains open is paired greedily. Pairs fixed above are already blanked, so they are
    // not chosen twice.
    assignmentsuboptimal2(assignment, work);
}
