/*
 * Implements the blocking HTTP/1.1 client. The constructor splits the URL once. send resolves the
 * host, connects a non-blocking socket, writes the whole request, and feeds each received block to
 * a ResponseReader until the response is complete or the peer closes. The socket is non-blocking
 * so that connect, send and receive can each be held to a deadline through waitFor, which polls in
 * slices of at most a minute and restarts after signals. Connection owns the descriptor and the
 * address list, so every throw releases them. ResponseReader keeps unparsed bytes across calls, so
 * a header or chunk-size line may be split anywhere between reads.
 */
#include "net/HttpRequest.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "net/HttpRequestError.h"
#include "net/HttpResponseError.h"

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes asked for per recv call; a response of any size arrives over as many calls as needed.
constexpr std::size_t readSize = 4096;
// Room reserved for a declared body at most; a larger body still grows as it arrives.
constexpr std::size_t maxReserve = 1 << 20;

// Carries the errno value as a std::system_error, so callers can compare the code, for example
// with ETIMEDOUT.
[[noreturn]] void throwSystemError(int error, const std::string& message)
{
    throw std::system_error(std::error_code(error, std::system_category()), message);
}

// Owns the socket and the address list for the time of one request.
class Connection {
public:
    Connection() = default;
    ~Connection()
    {
        if (fd >= 0)
            ::close(fd);
        if (addresses != nullptr)
            ::freeaddrinfo(addresses);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd = -1;
    addrinfo* addresses = nullptr;
};

// Waits until the socket is ready for the given events or the deadline
// passes. Returns 0 when ready, else the errno to report.
int waitFor(int fd, short events, Clock::time_point deadline)
{
    // The remaining time is recomputed each round, so an interrupted poll resumes with only what
    // is left.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return ETIMEDOUT;
        pollfd entry{fd, events, 0};
        // poll takes an int of milliseconds; capping each slice at 60000 keeps long time-outs in
        // range, and the loop covers the rest.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (ready > 0)
            return 0;
        // EINTR and a slice that timed out both fall through to the next round, which returns
        // ETIMEDOUT once the deadline has passed.
        if (ready < 0 && errno != EINTR)
            return errno;
    }
}

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    // An all-blank text yields an empty string.
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Reads the response as it arrives: headers first, then the body in the
// form the headers announce.
class ResponseReader {
public:
    explicit ResponseReader(Response& response) : response(response) {}

    // Takes newly received bytes; true when the response is complete.
    bool feed(const char* data, std::size_t size)
    {
        // Appending first lets the next call complete a line that was cut between two reads.
        buffer.append(data, size);
        // Headers are parsed only until the blank line. After that the body parser takes whatever
        // is left in the buffer, including body bytes that came in the same read as the last
        // header.
        if (!headersDone && !readHeaders())
            return false;
        return chunked ? readChunks() : readPlainBody();
    }

private:
    bool readHeaders()
    {
        for (;;) {
            const auto end = buffer.find("\r\n");
            // An incomplete line stays buffered and the response is reported as not yet complete.
            if (end == std::string::npos)
                return false;
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            if (line.empty()) {
                headersDone = true;
                return true;
            }
            if (!statusLineRead) {
                statusLineRead = true;
                // The first line is the status line; it is parsed for the code and kept out of
                // response.headers.
                readStatusLine(line);
                continue;
            }
            readHeaderLine(line);
            response.headers.push_back(std::move(line));
        }
    }

    void readStatusLine(const std::string& line)
    {
        std::vector<std::string> parts;
        std::size_t position = 0;
        // Splits on spaces and skips empty pieces, so "HTTP/1.1 200 OK" yields three parts and
        // status 200.
        while (position < line.size()) {
            const auto space = line.find(' ', position);
            const auto end = space == std::string::npos ? line.size() : space;
            if (end > position)
                parts.push_back(line.substr(position, end - position));
            position = end + 1;
        }
        // With fewer than two parts the status stays 0; a code that is not a number makes stoi
        // throw.
        if (parts.size() >= 2)
            response.status = std::stoi(parts[1]);
    }

    void readHeaderLine(const std::string& line)
    {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            return;
        const std::string name = line.substr(0, colon);
        const std::string value = trimmed(line.substr(colon + 1));
        // Header names are compared exactly, case included.
        if (name == "Content-Length") {
            contentLength = std::stoul(value);
            // The reservation is capped: a declared length of 5 MiB reserves 1 MiB, and the body
            // grows past it as data arrives.
            response.body.reserve(std::min<std::size_t>(*contentLength, maxReserve));
        } else if (name == "Transfer-Encoding") {
            if (value != "chunked")
                throw ResponseError("Unsupported transfer encoding: " + value);
            chunked = true;
        }
    }

    bool readPlainBody()
    {
        response.body += buffer;
        buffer.clear();
        // Without Content-Length this never reports completion, so the body runs until the peer
        // closes. With a length of 10, the response is complete once 10 or more bytes are held.
        return contentLength && response.body.size() >= *contentLength;
    }

    bool readChunks()
    {
        // chunkLeft counts data bytes still owed for the current chunk; chunkEndPending marks the
        // CRLF after that data as not yet consumed. Both carry over between feed calls.
        for (;;) {
            if (chunkLeft > 0) {
                if (buffer.empty())
                    return false;
                const std::size_t take = std::min(chunkLeft, buffer.size());
                response.body.append(buffer, 0, take);
                buffer.erase(0, take);
                chunkLeft -= take;
                if (chunkLeft == 0)
                    chunkEndPending = true;
                continue;
            }
            if (chunkEndPending) {
                // The CRLF closing a chunk may arrive in a later read, so it is waited for rather
                // than assumed.
                if (buffer.size() < 2)
                    return false;
                buffer.erase(0, 2);
                chunkEndPending = false;
            }
            const auto end = buffer.find("\r\n");
            if (end == std::string::npos)
                return false;
            // Sizes are hexadecimal: a line "1a" announces 26 bytes. stoul stops at the first
            // character that is not a hex digit.
            const std::size_t size = std::stoul(buffer.substr(0, end), nullptr, 16);
            buffer.erase(0, end + 2);
            // A zero-size chunk ends the body; trailer lines after it are not read.
            if (size == 0)
                return true;
            chunkLeft = size;
        }
    }

    Response& response;
    std::string buffer;
    bool statusLineRead = false;
    bool headersDone = false;
    bool chunked = false;
    std::optional<std::size_t> contentLength;
    std::size_t chunkLeft = 0;
    bool chunkEndPending = false;
};

}

Request::Request(const std::string& url, InternetProtocol protocol, std::chrono::milliseconds timeout)
    : internetProtocol(protocol), timeout(timeout)
{
    std::string rest = url;
    // Without "://" the whole URL is host and path, and the scheme becomes http.
    const auto schemeEnd = url.find("://");
    if (schemeEnd != std::string::npos) {
        scheme = url.substr(0, schemeEnd);
        rest = url.substr(schemeEnd + 3);
    } else {
        scheme = "http";
    }
    // The fragment is never sent, so it is cut before the URL is split.
    const auto fragment = rest.find('#');
    if (fragment != std::string::npos)
        rest.erase(fragment);
    const auto slash = rest.find('/');
    if (slash != std::string::npos) {
        domain = rest.substr(0, slash);
        path = rest.substr(slash);
    } else {
        domain = rest;
        path = "/";
    }
    const auto colon = domain.find(':');
    if (colon != std::string::npos) {
        port = domain.substr(colon + 1);
        domain.erase(colon);
    } else {
        port = "80";
    }
}

Response Request::send(const std::string& method, const std::string& body,
                       const std::vector<std::string>& headerLines) const
{
    // The scheme is checked only here, so constructing a Request with another scheme succeeds and
    // sending throws.
    if (scheme != "http")
        throw RequestError("Only HTTP scheme is supported");

    int family = AF_INET;
    switch (internetProtocol) {
    case InternetProtocol::V4:
        family = AF_INET;
        break;
    case InternetProtocol::V6:
        family = AF_INET6;
        break;
    default:
        throw RequestError("Unsupported protocol");
    }

    const std::string where = domain + ":" + port;
    Connection connection;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    // errno is cleared so that a stale value is not reported after EAI_SYSTEM. Any other resolver
    // failure is reported as EHOSTUNREACH.
    errno = 0;
    const int resolved = ::getaddrinfo(domain.c_str(), port.c_str(), &hints, &connection.addresses);
    if (resolved != 0 || connection.addresses == nullptr) {
        const int error = (resolved == EAI_SYSTEM && errno != 0) ? errno : EHOSTUNREACH;
        throwSystemError(error, "Failed to get address info of " + domain);
    }

    const addrinfo* address = connection.addresses;
    // The first address returned is used. SOCK_NONBLOCK lets connect, send and recv return at
    // once, so waitFor can bound each; SOCK_CLOEXEC closes the descriptor across exec.
    connection.fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                             address->ai_protocol);
    if (connection.fd < 0)
        throwSystemError(errno, "Failed to create socket");

    // A non-blocking connect usually fails with EINPROGRESS. Writability then means the attempt
    // has ended, and SO_ERROR tells whether it succeeded.
    if (::connect(connection.fd, address->ai_addr, address->ai_addrlen) != 0) {
        if (errno != EINPROGRESS)
            throwSystemError(errno, "Failed to connect to " + where);
        int error = waitFor(connection.fd, POLLOUT, Clock::now() + timeout);
        if (error == 0) {
            socklen_t length = sizeof(error);
            if (::getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
        if (error != 0)
            throwSystemError(error, "Failed to connect to " + where);
    }

    std::string request = method + " " + path + " HTTP/1.1\r\n";
    for (const auto& line : headerLines)
        request += line + "\r\n";
    // Host and Content-Length always follow the caller's lines, with Content-Length 0 for an empty
    // body, so callers should not pass these headers themselves.
    request += "Host: " + domain + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    request += body;

    // Each phase starts its own deadline, so one call can take up to about three time-outs in all.
    const auto sendDeadline = Clock::now() + timeout;
    std::size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns writing to a closed peer into an EPIPE error instead of a SIGPIPE
        // signal.
        const ssize_t n = ::send(connection.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throwSystemError(errno, "Failed to send data to " + where);
        if (const int error = waitFor(connection.fd, POLLOUT, sendDeadline); error != 0)
            throwSystemError(error, "Failed to send data to " + where);
    }

    Response response;
    ResponseReader reader(response);
    // One deadline covers the whole response, so a server that trickles bytes still ends in
    // ETIMEDOUT.
    const auto receiveDeadline = Clock::now() + timeout;
    char data[readSize];
    for (;;) {
        const ssize_t n = ::recv(connection.fd, data, sizeof(data), MSG_NOSIGNAL);
        if (n > 0) {
            if (reader.feed(data, static_cast<std::size_t>(n)))
                break;
            continue;
        }
        // The peer closing ends reading. That is how a body without length or chunking ends, and
        // whatever has arrived is returned.
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throwSystemError(errno, "Failed to read data from " + where);
        // No data is ready yet, so the loop waits for more until the one receive deadline passes.
        if (const int error = waitFor(connection.fd, POLLIN, receiveDeadline); error != 0)
            throwSystemError(error, "Failed to read data from " + where);
    }
    return response;
}

}
