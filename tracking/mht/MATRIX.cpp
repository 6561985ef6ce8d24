/*
 * Dense matrix of doubles with shape checks, transpose, and an inverse and determinant built on
 * one LU decomposition. luDecompose works in place on a copy, records the row swaps in index and
 * their parity in odd, and returns false for a matrix it treats as singular, which inv and det
 * pass on as an empty optional.
 */
#include "tracking/mht/MATRIX.h"

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>

#include "tracking/mht/tmpMATRIX.h"

namespace mht {

MATRIX::MATRIX(int rows, int cols) : rows(rows), cols(cols), size(rows * cols)
{
    if (rows < 0 || cols < 0)
        throw std::invalid_argument("matrix dimensions must not be negative");
    data.assign(static_cast<std::size_t>(size), 0.0);
}

MATRIX& MATRIX::operator=(const MATRIX& other)
{
    // Assignment keeps the shape; assigning a matrix of another shape throws instead of resizing.
    requireSameShape(other);
    data = other.data;
    return *this;
}

void MATRIX::requireSameShape(const MATRIX& other) const
{
    if (rows != other.rows || cols != other.cols)
        throw std::invalid_argument("matrix dimensions differ: " + std::to_string(rows) + "x" + std::to_string(cols) +
                                    " and " + std::to_string(other.rows) + "x" + std::to_string(other.cols));
}

void MATRIX::set(std::initializer_list<double> values)
{
    if (static_cast<int>(values.size()) != size)
        throw std::invalid_argument("matrix set with " + std::to_string(values.size()) + " values for " +
                                    std::to_string(size) + " elements");
    data.assign(values.begin(), values.end());
}

tmpMATRIX MATRIX::trans() const
{
    tmpMATRIX result(cols, rows);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            result.at(j, i) = at(i, j);
    return result;
}

bool MATRIX::luDecompose(MATRIX& a, std::vector<int>& index, bool& odd)
{
    if (a.rows != a.cols)
        throw std::invalid_argument("decomposition of a non-square matrix");
    const int n = a.rows;
    std::vector<double> scale(static_cast<std::size_t>(n));
    index.assign(static_cast<std::size_t>(n), 0);
    odd = false;
    for (int i = 0; i < n; ++i) {
        double largest = 0.0;
        for (int j = 0; j < n; ++j)
            largest = std::max(largest, std::fabs(a.at(i, j)));
        // Each row's scale is one over its largest magnitude, so pivots are compared relative to
        // their row; an all-zero or non-finite row fails at once.
        if (!(largest > 0.0) || !std::isfinite(largest))
            return false;
        scale[static_cast<std::size_t>(i)] = 1.0 / largest;
    }
    for (int j = 0; j < n; ++j) {
        // Crout order: the upper entries of column j come first, using the earlier columns that
        // are already finished.
        for (int i = 0; i < j; ++i) {
            double sum = a.at(i, j);
            for (int k = 0; k < i; ++k)
                sum -= a.at(i, k) * a.at(k, j);
            a.at(i, j) = sum;
        }
        double best = 0.0;
        int pivot = j;
        for (int i = j; i < n; ++i) {
            double sum = a.at(i, j);
            for (int k = 0; k < j; ++k)
                sum -= a.at(i, k) * a.at(k, j);
            a.at(i, j) = sum;
            const double weighted = scale[static_cast<std::size_t>(i)] * std::fabs(sum);
            // With >= a tie goes to the later row.
            if (weighted >= best) {
                best = weighted;
                pivot = i;
            }
        }
        if (pivot != j) {
            for (int k = 0; k < n; ++k)
                std::swap(a.at(pivot, k), a.at(j, k));
            // Only the pivot row's scale must move; row j's old scale is not read again.
            scale[static_cast<std::size_t>(pivot)] = scale[static_cast<std::size_t>(j)];
            // Each swap flips the sign of the determinant.
            odd = !odd;
        }
        index[static_cast<std::size_t>(j)] = pivot;
        // best is the scaled pivot magnitude; below the tolerance, or NaN, the matrix counts as
        // singular.
        if (!(best >= singularTolerance))
            return false;
        const double diagonal = a.at(j, j);
        for (int i = j + 1; i < n; ++i)
            a.at(i, j) /= diagonal;
    }
    return true;
}

std::optional<tmpMATRIX> MATRIX::inv() const
{
    MATRIX lu(*this);
    std::vector<int> index;
    bool odd = false;
    if (!luDecompose(lu, index, odd))
        return std::nullopt;
    const int n = rows;
    tmpMATRIX result(n, n);
    std::vector<double> column(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        std::fill(column.begin(), column.end(), 0.0);
        column[static_cast<std::size_t>(j)] = 1.0;
        // Solves for column j of the inverse: forward substitution that undoes the recorded swaps
        // as it goes, then back substitution.
        int firstNonZero = -1;
        for (int i = 0; i < n; ++i) {
            const int p = index[static_cast<std::size_t>(i)];
            double sum = column[static_cast<std::size_t>(p)];
            column[static_cast<std::size_t>(p)] = column[static_cast<std::size_t>(i)];
            // Sums start at the first non-zero entry, skipping the leading zeros of the unit
            // vector.
            if (firstNonZero >= 0)
                for (int k = firstNonZero; k < i; ++k)
                    sum -= lu.at(i, k) * column[static_cast<std::size_t>(k)];
            else if (sum != 0.0)
                firstNonZero = i;
            column[static_cast<std::size_t>(i)] = sum;
        }
        for (int i = n - 1; i >= 0; --i) {
            double sum = column[static_cast<std::size_t>(i)];
            for (int k = i + 1; k < n; ++k)
                sum -= lu.at(i, k) * column[static_cast<std::size_t>(k)];
            column[static_cast<std::size_t>(i)] = sum / lu.at(i, i);
        }
        for (int i = 0; i < n; ++i)
            result.at(i, j) = column[static_cast<std::size_t>(i)];
    }
    return result;
}

std::optional<double> MATRIX::det() const
{
    MATRIX lu(*this);
    std::vector<int> index;
    bool odd = false;
    if (!luDecompose(lu, index, odd))
        return std::nullopt;
    // The determinant is the product of U's diagonal, negated after an odd number of swaps; e.g.
    // [[0,1],[1,0]] swaps once and gives -1.
    double product = odd ? -1.0 : 1.0;
    for (int i = 0; i < rows; ++i)
        product *= lu.at(i, i);
    return product;
}

void MATRIX::print(std::ostream& out, int indent) const
{
    for (int i = 0; i < rows; ++i) {
        out << std::string(static_cast<std::size_t>(std::max(indent, 0)), ' ');
        for (int j = 0; j < cols; ++j)
            out << std::round(at(i, j) * 10000.0) / 10000.0 << " ";
        out << "\n";
    }
}

}
