#pragma once

#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <vector>

namespace mht {

class tmpMATRIX;

// A small dense matrix of doubles, row-major, for the tracker's motion model.
// Dimensions are checked: operands that do not fit throw std::invalid_argument.
// A matrix whose decomposition meets a pivot below the tolerance counts as
// singular: inv() and det() then report failure instead of returning
// non-finite numbers.
class MATRIX {
public:
    // Relative pivot size (after row scaling) below which a matrix is singular.
    static constexpr double singularTolerance = 1e-12;

    MATRIX(int rows, int cols);
    MATRIX(const MATRIX& other) = default;
    MATRIX& operator=(const MATRIX& other);
    virtual ~MATRIX() = default;

    int getRows() const { return rows; }
    int getCols() const { return cols; }
    int getSize() const { return size; }
    double& at(int row, int col) { return data[static_cast<std::size_t>(row * cols + col)]; }
    double at(int row, int col) const { return data[static_cast<std::size_t>(row * cols + col)]; }
    double& operator[](int i) { return data[static_cast<std::size_t>(i)]; }
    double operator[](int i) const { return data[static_cast<std::size_t>(i)]; }

    // Sets every element, row by row; exactly getSize() values.
    void set(std::initializer_list<double> values);
    tmpMATRIX trans() const;
    // The inverse of a square matrix; nothing when it is singular.
    std::optional<tmpMATRIX> inv() const;
    // The determinant of a square matrix; nothing when it is singular.
    std::optional<double> det() const;
    // One line per row: each element rounded to 4 decimals (half away from zero) and a blank.
    void print(std::ostream& out, int indent) const;

    // Crout decomposition in place with partial pivoting and implicit row
    // scaling. Fills `index` with the pivot row of every step and `odd` with
    // the parity of the row permutation; false for a singular matrix.
    static bool luDecompose(MATRIX& matrix, std::vector<int>& index, bool& odd);

protected:
    void requireSameShape(const MATRIX& other) const;

    int rows;
    int cols;
    int size;
    std::vector<double> data;
};

}
