#pragma once

#include <cstdint>

namespace sqlDatabase::ParamData {

// One step of an opcode-list parameter: a one-character code and a count
// ("e,5" erodes five times). The meaning of the code belongs to the reader.
struct OpCode {
    char code = 0;
    std::int32_t count = 0;

    bool operator==(const OpCode&) const = default;
};

}
