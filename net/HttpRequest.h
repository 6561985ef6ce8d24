#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "net/HttpResponse.h"

namespace http {

enum class InternetProtocol { V4 = 0, V6 = 1 };

// A small blocking HTTP/1.1 client for plain HTTP. The URL is split once by
// the constructor; every send() makes one request over a new TCP connection
// and reads a body delimited by Content-Length, by chunked coding or by the
// end of the connection.
//
// Connecting, sending the request and receiving the whole response each have
// to finish within the time-out, so a server that accepts and never answers
// costs the caller at most a few seconds.
//
// Errors: http::RequestError (scheme other than http, unknown family),
// http::ResponseError (unsupported transfer coding), std::system_error for
// resolving, socket, connect, send and receive failures (ETIMEDOUT for a
// time-out), std::invalid_argument / std::out_of_range for a status code or
// length that is not a number. The status code itself is not checked.
//
// send() changes no state, so one object may serve requests one after another.
class Request {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{3000};

    explicit Request(const std::string& url, InternetProtocol protocol = InternetProtocol::V4,
                     std::chrono::milliseconds timeout = defaultTimeout);

    // Sends method + path with the given extra header lines (each a complete
    // line without its line end), a Host and a Content-Length header, and the body.
    Response send(const std::string& method, const std::string& body = "",
                  const std::vector<std::string>& headerLines = {}) const;

    InternetProtocol getInternetProtocol() const { return internetProtocol; }
    const std::string& getScheme() const { return scheme; }
    const std::string& getDomain() const { return domain; }
    const std::string& getPort() const { return port; }
    const std::string& getPath() const { return path; }
    std::chrono::milliseconds getTimeout() const { return timeout; }

private:
    InternetProtocol internetProtocol;
    std::string scheme;
    std::string domain;
    std::string port;
    std::string path;
    std::chrono::milliseconds timeout;
};

}
