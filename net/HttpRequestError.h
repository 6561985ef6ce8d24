#pragma once

#include <stdexcept>

namespace http {

// A request the client cannot make (unsupported scheme or address family).
class RequestError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}
