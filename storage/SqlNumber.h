#pragma once

#include <string>

namespace sqlDatabase {

// A float as a literal of a result statement: six decimals as "%f" writes
// them, or NULL when the value is not finite (printf's "nan" and "inf" would
// be read as column names and fail the whole statement).
std::string floatLiteral(float value);

// A decimal integer text read the strict way (leading blanks allowed, text
// after the number ignored). Throws std::invalid_argument("stoi") when no
// number begins the text, std::out_of_range("stoi") beyond the int range,
// std::runtime_error("NULL value") for a NULL column.
int strictInt(const char* text);

// The same for a float (std::stof's rules and messages).
float strictFloat(const char* text);

// A decimal integer text read leniently: 0 when no number begins it (or for
// NULL), the nearest int when it lies beyond the int range.
int lenientInt(const char* text);

}
