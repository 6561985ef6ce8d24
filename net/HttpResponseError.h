#pragma once

#include <stdexcept>

namespace http {

// A response the client cannot read (an unsupported transfer coding).
class ResponseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}
