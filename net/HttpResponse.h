#pragma once

#include <string>
#include <vector>

namespace http {

// What one request received: the status code (0 until a status line was
// read), the header lines as they came (without the status line and without
// their line ends) and the body bytes.
struct Response {
    int status = 0;
    std::vector<std::string> headers;
    std::string body;
};

}
