#pragma once

#include <stdexcept>
#include <string>

// A failure of the AMQP transport: the connection could not be opened, the
// broker refused a declaration, or the connection was lost. The text says
// which step failed and why, never the credentials.
class AmqpError : public std::runtime_error {
public:
    explicit AmqpError(const std::string& what) : std::runtime_error(what) {}
};
