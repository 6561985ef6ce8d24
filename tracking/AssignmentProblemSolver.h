#pragma once

#include <cstddef>
#include <vector>

// Pairs the rows of a cost matrix (detections) with its columns (people) so
// that each row gets at most one column and each column at most one row.
// Stateless: make a local instance per call. DBL_MAX marks a forbidden pair
// for the two sub-optimal methods.
class AssignmentProblemSolver {
public:
    enum TMethod {
        optimal = 0,
        many_forbidden_assignments = 1,
        without_forbidden_assignments = 2,
    };

    // Fills `assignment` with one entry per row: the column given to it, or -1.
    // Returns the sum of the matrix entries at the assigned pairs.
    double Solve(const std::vector<std::vector<double>>& distMatrixIn, std::vector<int>& assignment,
                 TMethod method = optimal);

private:
    // Working copy, column-major: entry (row, column) at row + rows * column.
    struct Work {
        std::size_t rows = 0;
        std::size_t columns = 0;
        std::vector<double> dist;
        double& at(std::size_t row, std::size_t column) { return dist[row + rows * column]; }
    };

    // The Hungarian method with its steps; the flag arrays have the shape of the matrix.
    struct Munkres {
        Work& work;
        std::vector<char> star;
        std::vector<char> prime;
        std::vector<char> coveredRows;
        std::vector<char> coveredColumns;
        std::size_t minDim = 0;

        char& starAt(std::size_t r, std::size_t c) { return star[r + work.rows * c]; }
        char& primeAt(std::size_t r, std::size_t c) { return prime[r + work.rows * c]; }
    };
    enum class Step { twoA, twoB, three, four, five, done };

    void assignmentoptimal(std::vector<int>& assignment, Work& work);
    void assignmentsuboptimal1(std::vector<int>& assignment, Work& work);
    void assignmentsuboptimal2(std::vector<int>& assignment, Work& work);

    Step step2a(Munkres& m);
    Step step2b(Munkres& m);
    Step step3(Munkres& m, std::size_t& primeRow, std::size_t& primeColumn);
    Step step4(Munkres& m, std::size_t row, std::size_t column);
    Step step5(Munkres& m);
};
