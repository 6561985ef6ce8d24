/*
 * Serves one HTTP exchange per connection on a loopback port, for tests that need a controllable
 * peer. The constructor opens the listener and starts a worker thread. The worker loops in run():
 * it opens or closes the listener to match `wantListening`, accepts a client, and then serve()
 * reads the request with readRequest() and writes the configured answer with writeAll().
 * Test-thread setters and the worker share the answer settings, the recorded requests and the
 * counters under `lock`. Changes are announced through the `changed` condition variable, and a
 * byte written to `wakePipe` interrupts the worker's blocking polls so that it notices a change in
 * listening or a stop.
 */
#include "tests/support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

std::string statusText(int status)
{
    // Reason phrases for the status line. Any other status gets a generic phrase, since clients
    // read the number.
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Chunk sizes are written in hexadecimal, for example a 26-byte chunk gets the size line "1a".
std::string toHex(std::size_t value)
{
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

}

std::string LoopbackHttpServer::ReceivedRequest::header(const std::string& name) const
{
    for (const auto& line : headers) {
        const auto colon = line.find(':');
        // The field name must be exactly `name` up to the colon, so "Content-Length" does not
        // match "Content-Length-Extra". Leading spaces and tabs of the value are dropped, and
        // trailing ones are kept.
        if (colon != std::string::npos && line.compare(0, colon, name) == 0 && colon == name.size()) {
            std::string value = line.substr(colon + 1);
            const auto first = value.find_first_not_of(" \t");
            return first == std::string::npos ? std::string() : value.substr(first);
        }
    }
    return {};
}

bool LoopbackHttpServer::ReceivedRequest::hasHeader(const std::string& name) const
{
    // The colon must follow the name directly, so a longer field name that starts with `name` does
    // not count.
    for (const auto& line : headers)
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':')
            return true;
    return false;
}

LoopbackHttpServer::LoopbackHttpServer()
{
    // The pipe is non-blocking so that the drain loops stop once it is empty instead of blocking.
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("pipe failed");
    // The default answer is set before the worker starts, so the first connection already finds an
    // answer.
    answerNormally("ok");
    // The listener is opened on the constructing thread, so port() and url() are valid as soon as
    // the constructor returns.
    openListener();
    worker = std::thread(&LoopbackHttpServer::run, this);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // Setting the flag under the lock and notifying releases every waiter: a hanging serve(),
        // refuse() and listenAgain().
        stopping = true;
    }
    changed.notify_all();
    // The byte wakes the worker from its poll or from waitReadable(), and both then see
    // `stopping`.
    const char wake = 1;
    (void)!::write(wakePipe[1], &wake, 1);
    if (worker.joinable())
        worker.join();
    if (listenFd >= 0)
        ::close(listenFd);
    ::close(wakePipe[0]);
    ::close(wakePipe[1]);
}

std::string LoopbackHttpServer::url(const std::string& path) const
{
    // Always the IPv4 loopback address, since that is the only address the listener binds.
    return "http://127.0.0.1:" + std::to_string(listenPort) + path;
}

void LoopbackHttpServer::openListener()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // `listenPort` is 0 the first time, so the kernel chooses a port. After that it holds that
    // port, so a listener reopened later uses the same one.
    address.sin_port = htons(static_cast<uint16_t>(listenPort));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("bind or listen failed");
    }
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // Reads back the port the kernel chose.
    listenPort = ntohs(address.sin_port);
    listenFd = fd;
}

void LoopbackHttpServer::answerNormally(const std::string& body, int status)
{
    std::lock_guard<std::mutex> guard(lock);
    mode = Mode::answer;
    closeDelimited = false;
    // The head and body are separate pieces, so a piece pause makes a client receive them in
    // separate reads.
    answer = {"HTTP/1.1 " + std::to_string(status) + " " + statusText(status) + "\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nContent-Type: text/plain\r\n\r\n",
              body};
}

void LoopbackHttpServer::answerChunked(const std::vector<std::string>& chunks)
{
    std::lock_guard<std::mutex> guard(lock);
    mode = Mode::answer;
    closeDelimited = false;
    // For example chunks {"ab", ""} give the pieces "2\r\nab\r\n" and "0\r\n\r\n" after the head,
    // then the closing "0\r\n\r\n".
    answer = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
    for (const auto& chunk : chunks)
        answer.push_back(toHex(chunk.size()) + "\r\n" + chunk + "\r\n");
    answer.push_back("0\r\n\r\n");
}

void LoopbackHttpServer::answerCloseDelimited(const std::string& body)
{
    std::lock_guard<std::mutex> guard(lock);
    mode = Mode::answer;
    // Marked close-delimited so serve() closes the connection after writing even when keep-open is
    // set, because that close is what ends the body.
    closeDelimited = true;
    answer = {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", body};
}

void LoopbackHttpServer::answerRaw(const std::vector<std::string>& pieces)
{
    std::lock_guard<std::mutex> guard(lock);
    mode = Mode::answer;
    // Raw answers also count as close-delimited, so the connection is closed after the last piece.
    closeDelimited = true;
    answer = pieces;
}

void LoopbackHttpServer::hang()
{
    std::lock_guard<std::mutex> guard(lock);
    // Only the mode changes. Connections already being answered finish as before.
    mode = Mode::hang;
}

void LoopbackHttpServer::release()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // A hanging serve() remembers the count it saw and returns once the count differs. The
        // normal answer is set under a separate lock acquisition afterwards.
        ++releaseCount;
    }
    answerNormally("ok");
    changed.notify_all();
}

void LoopbackHttpServer::refuse()
{
    std::unique_lock<std::mutex> guard(lock);
    // The worker closes the listener at the top of its loop. The wait returns only after that has
    // happened, so once refuse() returns new connections are refused.
    wantListening = false;
    const char wake = 1;
    (void)!::write(wakePipe[1], &wake, 1);
    changed.wait(guard, [this] { return listenFd < 0 || stopping; });
}

void LoopbackHttpServer::listenAgain()
{
    std::unique_lock<std::mutex> guard(lock);
    // The mirror of refuse(): the wait returns once the worker has reopened the listener on the
    // same port.
    wantListening = true;
    const char wake = 1;
    (void)!::write(wakePipe[1], &wake, 1);
    changed.wait(guard, [this] { return listenFd >= 0 || stopping; });
}

void LoopbackHttpServer::setPiecePause(std::chrono::milliseconds pause)
{
    std::lock_guard<std::mutex> guard(lock);
    piecePause = pause;
}

void LoopbackHttpServer::setKeepOpenAfterAnswer(bool keepOpen)
{
    std::lock_guard<std::mutex> guard(lock);
    keepOpenAfterAnswer = keepOpen;
}

std::vector<LoopbackHttpServer::ReceivedRequest> LoopbackHttpServer::requests() const
{
    std::lock_guard<std::mutex> guard(lock);
    return received;
}

std::size_t LoopbackHttpServer::requestCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return received.size();
}

std::size_t LoopbackHttpServer::connectionCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return connections;
}

bool LoopbackHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(lock);
    // The predicate is checked first, so a count that has already been reached returns true at
    // once. Otherwise the call returns false after `timeout`.
    return changed.wait_for(guard, timeout, [&] { return received.size() >= count; });
}

bool LoopbackHttpServer::waitForConnections(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, timeout, [&] { return connections >= count; });
}

bool LoopbackHttpServer::waitReadable(int fd, int timeoutMs)
{
    for (;;) {
        // The wake pipe is polled alongside the client so that a stop interrupts a read wait.
        pollfd entries[2] = {{fd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        const int ready = ::poll(entries, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // A timeout or a poll error gives false, as a stop does.
        if (ready <= 0)
            return false;
        if (entries[1].revents != 0) {
            char drain[64];
            // A wake that is not a stop (for example from refuse()) is drained here. The worker
            // still applies it, because run() checks `wantListening` again before each poll.
            while (::read(wakePipe[0], drain, sizeof(drain)) > 0) {
            }
            std::lock_guard<std::mutex> guard(lock);
            if (stopping)
                return false;
        }
        if (entries[0].revents != 0)
            return true;
    }
}

void LoopbackHttpServer::run()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (stopping)
                return;
            // The listener is brought in line with `wantListening` under the lock, and the notify
            // afterwards releases refuse() or listenAgain().
            if (!wantListening && listenFd >= 0) {
                ::close(listenFd);
                listenFd = -1;
            } else if (wantListening && listenFd < 0) {
                openListener();
            }
        }
        changed.notify_all();

        pollfd entries[2] = {{wakePipe[0], POLLIN, 0}, {listenFd, POLLIN, 0}};
        // When not listening, only the wake pipe is polled, so the loop sleeps until a setting
        // changes.
        const int ready = ::poll(entries, listenFd >= 0 ? 2 : 1, -1);
        if (ready < 0)
            continue;
        // After a wake the loop starts over, so the listening state is checked again before
        // anything is accepted.
        if (entries[0].revents != 0) {
            char drain[64];
            while (::read(wakePipe[0], drain, sizeof(drain)) > 0) {
            }
            continue;
        }
        if (listenFd >= 0 && entries[1].revents != 0) {
            const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            // Clients are served inline, one at a time. While one hangs, later connections wait in
            // the listen backlog and are not yet counted.
            serve(client);
            ::close(client);
        }
    }
}

bool LoopbackHttpServer::readRequest(int client, ReceivedRequest& request)
{
    std::string& raw = request.raw;
    std::size_t headerEnd = std::string::npos;
    std::size_t bodyLength = 0;
    char data[4096];
    for (;;) {
        if (headerEnd == std::string::npos) {
            // The search is repeated on each read until the blank line ends the head. After that
            // the head is parsed only once.
            headerEnd = raw.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                std::istringstream lines(raw.substr(0, headerEnd));
                std::string line;
                std::getline(lines, line);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                std::istringstream status(line);
                status >> request.method >> request.path >> request.version;
                while (std::getline(lines, line)) {
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    request.headers.push_back(line);
                }
                const std::string length = request.header("Content-Length");
                // Without Content-Length the body is taken as empty.
                bodyLength = length.empty() ? 0 : std::stoul(length);
            }
        }
        // The request is complete once the head, its four-byte terminator and the body are in. For
        // example, with the terminator at offset 50 and a length of 10, 64 bytes are needed. Any
        // bytes beyond that stay in `raw` only.
        if (headerEnd != std::string::npos && raw.size() >= headerEnd + 4 + bodyLength) {
            request.body = raw.substr(headerEnd + 4, bodyLength);
            return true;
        }
        // Each wait for more data lasts at most 5 seconds. A stop, a timeout or the peer closing
        // all give false.
        if (!waitReadable(client, 5000))
            return false;
        const ssize_t n = ::recv(client, data, sizeof(data), 0);
        if (n <= 0)
            return false;
        raw.append(data, static_cast<std::size_t>(n));
    }
}

bool LoopbackHttpServer::writeAll(int client, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test program.
        const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void LoopbackHttpServer::serve(int client)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // The connection is counted before anything is read, so waitForConnections() sees a
        // connection that never sends a complete request.
        ++connections;
    }
    changed.notify_all();

    ReceivedRequest request;
    const bool complete = readRequest(client, request);
    std::unique_lock<std::mutex> guard(lock);
    // A partial request is still recorded when any bytes arrived, so tests can inspect a cut-off
    // request. A connection that sent nothing is not recorded.
    if (complete || !request.raw.empty())
        received.push_back(request);
    changed.notify_all();
    if (!complete)
        return;

    if (mode == Mode::hang) {
        const auto releasedAt = releaseCount;
        // Waits with the lock released until release() or destruction. Returning then closes the
        // connection without an answer.
        changed.wait(guard, [&] { return stopping || releaseCount != releasedAt; });
        return;
    }
    // The settings are copied under the lock and the lock is released, so tests can change them
    // while this answer is being written or paused.
    const auto pieces = answer;
    const auto pause = piecePause;
    // A close-delimited answer must end with the server's close, so keep-open is ignored for it.
    const bool waitForClientClose = keepOpenAfterAnswer && !closeDelimited;
    guard.unlock();

    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0 && pause.count() > 0)
            std::this_thread::sleep_for(pause);
        if (!writeAll(client, pieces[k]))
            return;
    }
    if (waitForClientClose) {
        // Reads and discards data until the client closes, 10 seconds pass without data, or the
        // server stops.
        while (waitReadable(client, 10000)) {
            char data[256];
            if (::recv(client, data, sizeof(data), 0) <= 0)
                return;
        }
    }
}

}
