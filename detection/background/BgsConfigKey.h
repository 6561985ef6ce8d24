#pragma once

#include <variant>

namespace bgslibrary::algorithms {

// One key of a background model's configuration file: the node name, the
// setting it fills (int and bool keys are written as integers, double keys as
// reals) and the value it takes when the file lacks it.
struct BgsConfigKey {
    const char* name;
    std::variant<int*, bool*, double*> target;
    double defaultValue;
};

}
