/*
 * Converts numbers into SQL literals and column texts back into numbers. The strict readers throw
 * on NULL or on a bad text. The lenient reader never throws and clamps out-of-range values.
 */
#include "storage/SqlNumber.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace sqlDatabase {

std::string floatLiteral(float value)
{
    if (!std::isfinite(value))
        return "NULL";
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

int strictInt(const char* text)
{
    if (text == nullptr)
        throw std::runtime_error("NULL value");
    return std::stoi(text);
}

float strictFloat(const char* text)
{
    if (text == nullptr)
        throw std::runtime_error("NULL value");
    return std::stof(text);
}

int lenientInt(const char* text)
{
    if (text == nullptr)
        return 0;
    // The text is read as a long long first, so a value beyond int can be clamped: "99999999999"
    // gives INT_MAX, and "abc" gives 0.
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

}
