/*
 * Matrix arithmetic that writes into a temporary. The two-matrix constructor builds the product.
 * add, subtract, subtractFrom and multiply change every element in place and return the same
 * object, so calls can be chained.
 */
#include "tracking/mht/tmpMATRIX.h"

#include <stdexcept>
#include <string>

namespace mht {

tmpMATRIX::tmpMATRIX(const MATRIX& a, const MATRIX& b) : MATRIX(a.getRows(), b.getCols())
{
    // Throws with both shapes in the message, e.g. "matrix product of 2x3 and 4x1", before any
    // element is computed.
    if (a.getCols() != b.getRows())
        throw std::invalid_argument("matrix product of " + std::to_string(a.getRows()) + "x" +
                                    std::to_string(a.getCols()) + " and " + std::to_string(b.getRows()) + "x" +
                                    std::to_string(b.getCols()));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            double sum = 0.0;
            // Each element is the dot product of row i of a and column j of b; e.g. a 2x3 times
            // 3x4 product is 2x4, with 3 terms summed per element.
            for (int k = 0; k < a.getCols(); ++k)
                sum += a.at(i, k) * b.at(k, j);
            at(i, j) = sum;
        }
}

tmpMATRIX& tmpMATRIX::add(const MATRIX& b)
{
    // Elementwise operations walk the flat storage by index, which lines up only when both shapes
    // are equal.
    requireSameShape(b);
    for (int i = 0; i < size; ++i)
        data[static_cast<std::size_t>(i)] += b[i];
    return *this;
}

tmpMATRIX& tmpMATRIX::subtract(const MATRIX& b)
{
    requireSameShape(b);
    for (int i = 0; i < size; ++i)
        data[static_cast<std::size_t>(i)] -= b[i];
    return *this;
}

tmpMATRIX& tmpMATRIX::subtractFrom(const MATRIX& b)
{
    requireSameShape(b);
    for (int i = 0; i < size; ++i)
        data[static_cast<std::size_t>(i)] = b[i] - data[static_cast<std::size_t>(i)];
    return *this;
}

tmpMATRIX& tmpMATRIX::multiply(double x)
{
    for (double& value : data)
        value *= x;
    return *this;
}

}
