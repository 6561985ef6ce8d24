#pragma once

#include "tracking/mht/MATRIX.h"

namespace mht {

// A matrix made by an operation, on which further operations can be chained.
class tmpMATRIX : public MATRIX {
public:
    tmpMATRIX(int rows, int cols) : MATRIX(rows, cols) {}
    explicit tmpMATRIX(const MATRIX& other) : MATRIX(other) {}
    // The product a x b.
    tmpMATRIX(const MATRIX& a, const MATRIX& b);

    tmpMATRIX& add(const MATRIX& b);
    tmpMATRIX& subtract(const MATRIX& b);
    // this := b - this
    tmpMATRIX& subtractFrom(const MATRIX& b);
    tmpMATRIX& multiply(double x);
};

}
