#pragma once

#include <atomic>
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
    // Set by the server for a request answered on a worker thread: becomes
    // true when the workers are stopped, so a long answer may give up.
    const std::atomic<bool>* stopping = nullptr;

    // Whether nobody will take the answer any more (the server stops).
    bool abandoned() const { return stopping != nullptr && stopping->load(); }
};
