#pragma once

#include <map>
#include <string>

// What a web-API callback sees of one request: the web server's parameters
// (SCRIPT_NAME, QUERY_STRING, ...), the body received so far, and the bytes
// to send back on the standard-output and standard-error streams.
struct FastCGIRequest {
    std::map<std::string, std::string> params;
    std::string in;
    std::string out;
    std::string err;
};
