#pragma once

#include <optional>

// A development host is one whose "/etc/issue" starts with "Ubuntu": there the
// program runs queries but skips every statement that would change a database.
// The file is read once and the answer cached; tests set the answer directly.
namespace hostKind {

bool isDevelopmentHost();

// Replaces the cached answer (nullopt: read the file again on next use).
void setDevelopmentHost(std::optional<bool> value);

}
