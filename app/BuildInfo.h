#pragma once

// The build's identity, printed by "--version" and at start-up.
namespace buildInfo {

inline constexpr const char* version = "3.4.1-208";
// It begins with a space.
inline constexpr const char* date = " Tue Nov 5 12:19:09 2024";

}
