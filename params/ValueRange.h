#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace sqlDatabase::ParamTableElement {

// One check of a parameter row: inclusive float bounds and, for an int row
// whose checkKind is non-zero, the requirement that the value be odd.
struct ValueRange {
    std::uint8_t checkKind = 0;
    float lower = -std::numeric_limits<float>::infinity();
    float upper = std::numeric_limits<float>::infinity();
};

using Checks = std::vector<ValueRange>;

// The accepted-values column of a catalogue row.
namespace checks {

inline Checks range(float lower, float upper) { return {ValueRange{0, lower, upper}}; }
inline Checks odd(float lower, float upper) { return {ValueRange{1, lower, upper}}; }
inline Checks any() { return {ValueRange{}}; }
// Every point on the 160 x 120 configuration grid.
inline Checks grid() { return {ValueRange{0, 0, 159}, ValueRange{0, 0, 119}}; }
inline Checks none() { return {}; }

}

}
