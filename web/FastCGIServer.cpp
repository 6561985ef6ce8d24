/*
 * Runs a FastCGI responder on one polling thread: process() waits on the listening sockets, a wake
 * pipe and every open connection, reads whole records into per-request state, calls the request,
 * data and complete handlers, and queues STDOUT, STDERR and END_REQUEST records in each
 * connection's output buffer. Requests chosen by the pick function set in background_requests()
 * instead wait in a connection's waiting list, go as jobs to worker threads through the
 * jobLock-guarded queue, and come back through answers plus a byte on the wake pipe.
 * collectAnswers() matches an answer to its connection by fd and serial and to its request by id
 * and ticket, so a closed connection or an aborted request drops a late answer. Handlers, workers
 * and listen() are set up before process() runs, and account(), idle timeouts, the connection
 * limit and accept pauses bound what the connections may hold.
 */
#include "web/FastCGIServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "util/Debug.h"

namespace {

// Each record starts with 8 header bytes: version, type, two-byte request id, two-byte content
// length, padding length and one reserved byte.
constexpr std::size_t headerBytes = 8;
constexpr std::uint8_t protocolVersion = 1;

// Fields are written big-endian and only the low 16 bits of contentLength are kept, so callers
// keep content at 65535 bytes or less; for example 300 becomes the bytes 0x01, 0x2C.
void appendHeader(std::string& output, std::uint8_t type, std::uint16_t id, std::size_t contentLength,
                  std::uint8_t paddingLength)
{
    const char header[headerBytes] = {
        static_cast<char>(protocolVersion),
        static_cast<char>(type),
        static_cast<char>(id >> 8),
        static_cast<char>(id & 0xff),
        static_cast<char>((contentLength >> 8) & 0xff),
        static_cast<char>(contentLength & 0xff),
        static_cast<char>(paddingLength),
        0,
    };
    output.append(header, headerBytes);
}

// Name-value lengths under 128 take one byte; longer ones take four big-endian bytes with the top
// bit set as a marker. For example, 200 becomes 0x80 0x00 0x00 0xC8.
void appendLength(std::string& output, std::size_t length)
{
    if (length < 128) {
        output.push_back(static_cast<char>(length));
        return;
    }
    output.push_back(static_cast<char>(((length >> 24) & 0x7f) | 0x80));
    output.push_back(static_cast<char>((length >> 16) & 0xff));
    output.push_back(static_cast<char>((length >> 8) & 0xff));
    output.push_back(static_cast<char>(length & 0xff));
}

// Reads a one- or four-byte length at pos; false when it does not fit.
bool readLength(const unsigned char* bytes, std::size_t length, std::size_t& pos, std::size_t& value)
{
    // A position at or past the end holds no length.
    if (pos >= length)
        return false;
    if ((bytes[pos] & 0x80) == 0) {
        value = bytes[pos];
        pos += 1;
        return true;
    }
    // The top bit announces the four-byte form, which must lie wholly inside the buffer.
    if (length - pos < 4)
        return false;
    value = (static_cast<std::size_t>(bytes[pos] & 0x7f) << 24) | (static_cast<std::size_t>(bytes[pos + 1]) << 16)
        | (static_cast<std::size_t>(bytes[pos + 2]) << 8) | static_cast<std::size_t>(bytes[pos + 3]);
    pos += 4;
    return true;
}

// A reset by the peer is expected when closing and is not logged.
void closeQuietly(int fd)
{
    if (::close(fd) != 0 && errno != ECONNRESET)
        cDebug << "close() failed: " << std::strerror(errno) << std::endl;
}

}

FastCGIServer::FastCGIServer() = default;

// The workers are joined first, so none can write to the wake pipe after it is closed.
FastCGIServer::~FastCGIServer()
{
    stopWorkers();
    for (int fd : wakeFds)
        if (fd >= 0)
            closeQuietly(fd);
    for (int fd : listen_sockets)
        closeQuietly(fd);
    for (auto& entry : connections)
        closeQuietly(entry.first);
}

// Uses a quarter of the soft descriptor limit, clamped to 4..512. A limit of 1024 gives 256, a
// limit of 8 gives 4, and an unlimited or unreadable limit gives 512.
std::size_t FastCGIServer::defaultMaxConnections()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 512;
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), 4, 512);
}

// Starts workers only when none run and pick is non-null; a later call while they run only
// replaces the pick. The wake pipe is created once and kept across restarts.
void FastCGIServer::background_requests(std::function<bool(const FastCGIRequest&)> pick)
{
    backgroundPick = std::move(pick);
    if (!workers.empty() || !backgroundPick)
        return;
    if (wakeFds[0] < 0 && ::pipe2(wakeFds, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("pipe() failed");
    {
        std::lock_guard<std::mutex> guard(jobLock);
        // Workers read stopWorker under jobLock, so it is reset under the same lock.
        stopWorker = false;
    }
    // Cleared so requests handed to the new workers are not seen as abandoned.
    stopping = false;
    for (std::size_t i = 0; i < backgroundWorkers; ++i)
        workers.emplace_back([this] { runWorker(); });
}

void FastCGIServer::stopWorkers()
{
    // Set before joining, so handlers that poll abandoned() can stop early instead of holding up
    // the join.
    stopping = true;
    {
        std::lock_guard<std::mutex> guard(jobLock);
        stopWorker = true;
        // Queued jobs that no worker has taken are discarded.
        jobs.clear();
    }
    jobReady.notify_all();
    for (auto& worker : workers)
        worker.join();
    workers.clear();
    // With no pick, handleParams answers every request on the polling thread.
    backgroundPick = nullptr;
}

void FastCGIServer::runWorker()
{
    // The workers yield to the thread that answers the short requests
    // when the processor is busy; failing to lower them changes nothing else.
    [[maybe_unused]] const int niced = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), workerNiceness);
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> guard(jobLock);
            // Stop is checked before taking a job, so after stopWorkers() no queued job is
            // started.
            jobReady.wait(guard, [this] { return stopWorker || !jobs.empty(); });
            if (stopWorker)
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        try {
            // The same chain as on the polling thread: a non-zero status stops it. The body is
            // complete here because a request is queued only after its STDIN stream has ended.
            job.status = call(requestHandler.get(), job.request);
            if (job.status == 0 && !job.request.in.empty())
                job.status = call(dataHandler.get(), job.request);
            if (job.status == 0)
                job.status = call(completeHandler.get(), job.request);
        } catch (const std::exception& error) {
            cDebug << "FastCGI request failed: " << error.what() << std::endl;
            // A failed job drops its whole connection when collectAnswers() sees it.
            job.failed = true;
        } catch (...) {
            job.failed = true;
        }
        {
            std::lock_guard<std::mutex> guard(jobLock);
            // Queued under jobLock, which collectAnswers() also takes to swap the list out.
            answers.push_back(std::move(job));
        }
        // Wakes poll() in process(). When the non-blocking pipe is full, the write fails but the
        // pipe is already readable, so the wake still happens.
        const char byte = 1;
        [[maybe_unused]] const auto ignored = ::write(wakeFds[1], &byte, 1);
    }
}

void FastCGIServer::request_handler(int (*fn)(FastCGIRequest&))
{
    request_handler(std::make_unique<StaticHandler>(fn));
}

void FastCGIServer::data_handler(int (*fn)(FastCGIRequest&))
{
    data_handler(std::make_unique<StaticHandler>(fn));
}

void FastCGIServer::complete_handler(int (*fn)(FastCGIRequest&))
{
    complete_handler(std::make_unique<StaticHandler>(fn));
}

// A null handler makes call() return 0, so that step is skipped.
void FastCGIServer::request_handler(std::unique_ptr<HandlerBase> handler)
{
    requestHandler = std::move(handler);
}

void FastCGIServer::data_handler(std::unique_ptr<HandlerBase> handler)
{
    dataHandler = std::move(handler);
}

void FastCGIServer::complete_handler(std::unique_ptr<HandlerBase> handler)
{
    completeHandler = std::move(handler);
}

void FastCGIServer::listen(unsigned port)
{
    listen(port, defaultAddress);
}

// A port above 65535 or a text that is not an IPv4 address raises the same error as a failed bind.
// Port 0 lets the system choose, and boundPort() reports the choice.
void FastCGIServer::listen(unsigned port, const std::string& ipv4Address)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port > 65535 || inet_pton(AF_INET, ipv4Address.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("bind() failed");

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket() failed");
    const int on = 1;
    // Failing to set SO_REUSEADDR is only reported; binding is still tried.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
        perror("setsockopt");
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        throw std::runtime_error("bind() failed");
    }
    if (::listen(fd, 100) != 0) {
        ::close(fd);
        throw std::runtime_error("listen() failed");
    }
    listen_sockets.push_back(fd);
}

// The index counts listen() calls in order; a bad index or failed query gives 0.
unsigned FastCGIServer::boundPort(std::size_t index) const
{
    if (index >= listen_sockets.size())
        return 0;
    sockaddr_in address {};
    socklen_t size = sizeof(address);
    if (getsockname(listen_sockets[index], reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

void FastCGIServer::process_forever()
{
    // With -1, process() still wakes for idle deadlines and the end of an accept pause.
    for (;;)
        process(-1);
}

void FastCGIServer::process(int timeoutMs)
{
    // While accepting pauses, the listening sockets are not watched (they
    // would wake every round) and the wait ends when the pause does.
    const auto now = std::chrono::steady_clock::now();
    // Closes connections idle past the timeout and returns the earliest deadline still pending,
    // which caps the wait.
    const auto idleDue = closeIdleConnections(now);
    if (idleDue != std::chrono::steady_clock::time_point::max()) {
        // Rounded up so the wait never ends before the deadline, and clamped to 0..60000 ms. For
        // example, 1.2 ms ahead becomes 2 ms.
        const auto due = std::chrono::ceil<std::chrono::milliseconds>(idleDue - now).count();
        const int dueMs = static_cast<int>(std::clamp<long long>(due, 0, 60000));
        timeoutMs = timeoutMs < 0 ? dueMs : std::min(timeoutMs, dueMs);
    }
    const bool accepting = now >= acceptPausedUntil;
    if (!accepting) {
        const auto pause = std::chrono::ceil<std::chrono::milliseconds>(acceptPausedUntil - now).count();
        timeoutMs = timeoutMs < 0 ? static_cast<int>(pause) : std::min(timeoutMs, static_cast<int>(pause));
    }
    std::vector<pollfd> watched;
    watched.reserve(listen_sockets.size() + connections.size() + 1);
    for (int fd : listen_sockets)
        watched.push_back({fd, static_cast<short>(accepting ? POLLIN : 0), 0});
    // The wake pipe sits right after the listening sockets at index listen_sockets.size(); poll()
    // ignores it while its fd is negative.
    watched.push_back({wakeFds[0], static_cast<short>(wakeFds[0] >= 0 ? POLLIN : 0), 0});
    const std::size_t firstConnection = watched.size();
    for (const auto& [fd, connection] : connections) {
        short events = 0;
        // Back-pressure: a peer that does not read its answers stops being read once output
        // reaches outputHighWater.
        if (connection->output_buffer.size() < outputHighWater)
            events |= POLLIN;
        // POLLOUT only with pending output, so an idle writable socket does not wake every round.
        if (!connection->output_buffer.empty())
            events |= POLLOUT;
        watched.push_back({fd, events, 0});
    }

    const int ready = ::poll(watched.data(), watched.size(), timeoutMs < 0 ? -1 : timeoutMs);
    if (ready < 0) {
        // An interrupted wait just ends this round; the caller loops.
        if (errno == EINTR)
            return;
        throw std::runtime_error("poll() failed");
    }
    if (ready == 0) {
        // Nothing became ready, but requests may still be waiting for the worker.
        dispatchWaiting();
        return;
    }

    if (watched[listen_sockets.size()].revents & POLLIN) {
        char drain[64];
        // The pipe is non-blocking, so draining stops when it is empty.
        while (::read(wakeFds[0], drain, sizeof(drain)) > 0) {
        }
    }
    // Runs after every wake, not only on pipe bytes, so answers are never left waiting behind
    // other events.
    collectAnswers();

    // The connections already open are served first: a fault of accepting
    // must not keep them waiting.
    for (std::size_t i = firstConnection; i < watched.size(); ++i) {
        const int fd = watched[i].fd;
        // collectAnswers() or an earlier step may have closed this fd in this round, so it is
        // looked up again.
        const auto found = connections.find(fd);
        if (found == connections.end())
            continue;
        Connection& connection = *found->second;
        bool keep = true;
        try {
            // Hang-ups and errors go through read(), which then returns 0 or fails and so settles
            // the connection.
            if (watched[i].revents & (POLLIN | POLLHUP | POLLERR))
                keep = readConnection(fd, connection);
            // Writing after reading lets records produced by the read leave in the same round.
            if (keep && !connection.output_buffer.empty())
                keep = writeConnection(fd, connection);
        } catch (const std::exception& error) {
            cDebug << "FastCGI connection dropped: " << error.what() << std::endl;
            keep = false;
        }
        if (keep && !connection.dropped)
            account(connection);
        // Closes on error, on drop, or once a closing connection has sent everything and has no
        // request at a worker or waiting for one.
        if (!keep || connection.dropped
            || (connection.closing && connection.output_buffer.empty() && !connection.atWorker
                && connection.waiting.empty()))
            closeConnection(fd);
    }
    // Reads above may have queued finished requests in waiting lists.
    dispatchWaiting();

    // Connections accepted here are watched from the next round on.
    for (std::size_t i = 0; i < listen_sockets.size(); ++i) {
        if (watched[i].revents & (POLLIN | POLLERR))
            acceptConnections(watched[i].fd);
    }
}

void FastCGIServer::collectAnswers()
{
    std::vector<Job> ready;
    {
        std::lock_guard<std::mutex> guard(jobLock);
        // The lock is held only for the swap; answers are applied outside it.
        ready.swap(answers);
    }
    for (Job& job : ready) {
        const auto found = connections.find(job.fd);
        // An fd can be reused by a newer connection; its different serial rejects the stale
        // answer.
        if (found == connections.end() || found->second->serial != job.serial)
            continue; // the connection has gone meanwhile
        Connection& connection = *found->second;
        connection.atWorker = false;
        connection.lastActivity = std::chrono::steady_clock::now();
        if (job.failed) {
            cDebug << "FastCGI connection dropped: request " << job.id << " failed" << std::endl;
            connection.dropped = true;
            closeConnection(job.fd);
            continue;
        }
        const auto request = connection.requests.find(job.id);
        // A new request under a reused id, after an abort, has another ticket.
        if (request == connection.requests.end() || request->second->ticket != job.ticket)
            continue; // aborted meanwhile
        RequestInfo& info = *request->second;
        // Clearing background lets process_write_request() write the answer. stdin_done is already
        // set, so the end record follows.
        info.background = false;
        info.out = std::move(job.request.out);
        info.err = std::move(job.request.err);
        info.status = job.status;
        process_write_request(connection, job.id, info);
        account(connection);
        if (connection.dropped)
            closeConnection(job.fd);
    }
}

void FastCGIServer::dispatchWaiting()
{
    if (workers.empty())
        return;
    for (auto& [fd, connectionPointer] : connections) {
        Connection& connection = *connectionPointer;
        // One request of a connection at the worker at a time, and none
        // while its peer has not taken the output of the previous ones.
        while (!connection.atWorker && !connection.waiting.empty()
               && connection.output_buffer.size() < outputHighWater && !connection.dropped) {
            const std::uint16_t id = connection.waiting.front();
            connection.waiting.erase(connection.waiting.begin());
            const auto found = connection.requests.find(id);
            // Aborted or already-ended requests are skipped.
            if (found == connection.requests.end() || found->second->end_written)
                continue;
            RequestInfo& request = *found->second;
            std::unique_lock<std::mutex> guard(jobLock);
            // When the queue is full, the request is answered at once with a 503; status 0
            // together with the finished body writes its end record.
            if (jobs.size() >= maxQueuedJobs) {
                guard.unlock();
                request.background = false;
                request.out = "Status: 503 Service Unavailable\r\nContent-Type: text/plain\r\n\r\nBusy";
                request.status = 0;
                process_write_request(connection, id, request);
                continue;
            }
            Job job;
            job.fd = fd;
            job.serial = connection.serial;
            job.id = id;
            job.ticket = request.ticket;
            job.request.params = request.params;
            // The body is moved out, and the worker's copy is the only one handlers see.
            job.request.in = std::move(request.in);
            // Lets the handler's abandoned() see stopWorkers().
            job.request.stopping = &stopping;
            request.in.clear();
            jobs.push_back(std::move(job));
            guard.unlock();
            jobReady.notify_one();
            // Ends this connection's loop, so it has one request at a worker at a time.
            connection.atWorker = true;
        }
    }
}

std::size_t FastCGIServer::liveRequests(const Connection& connection) const
{
    // Ended requests stay in the map until process_connection_write() erases them, so they are not
    // counted.
    return static_cast<std::size_t>(std::count_if(connection.requests.begin(), connection.requests.end(),
                                                  [](const auto& entry) { return !entry.second->end_written; }));
}

void FastCGIServer::account(Connection& connection)
{
    // Estimates the bytes a connection holds from buffer capacities plus parameter sizes.
    std::size_t held = connection.input_buffer.capacity() + connection.output_buffer.capacity();
    for (const auto& [id, request] : connection.requests) {
        held += request->params_buffer.capacity() + request->in.capacity() + request->out.capacity()
            + request->err.capacity();
        for (const auto& [name, value] : request->params)
            held += name.size() + value.size();
    }
    // Keeps heldTotal as the sum over open connections by swapping this connection's old share for
    // the new one. For example, a total of 10000 with this connection going from 3000 to 5000
    // gives 12000.
    heldTotal = heldTotal - connection.held + held;
    connection.held = held;
    // Over heldLimit, the connection just measured is dropped, whichever connection holds the
    // most.
    if (heldTotal > heldLimit && !connection.dropped) {
        cDebug << "FastCGI connections hold " << heldTotal << " bytes; connection dropped" << std::endl;
        connection.dropped = true;
    }
}

void FastCGIServer::acceptConnections(int listenSocket)
{
    // The listening socket is non-blocking, so accept4() runs until EAGAIN empties the backlog.
    for (;;) {
        const int fd = ::accept4(listenSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // Interrupts and peers that left before being accepted do not stop accepting.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors or memory: the waiting peers stay in the
                // backlog while the open connections are served; try again later.
                if (acceptPauseMs == acceptPauseStartMs)
                    cDebug << "accept() failed: " << std::strerror(errno) << "; accepting pauses" << std::endl;
                acceptPausedUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(acceptPauseMs);
                // Each failure in a row doubles the next pause up to acceptPauseLimitMs; only the
                // first failure since a success is logged.
                acceptPauseMs = std::min(acceptPauseMs * 2, acceptPauseLimitMs);
                return;
            }
            throw std::runtime_error("accept() failed");
        }
        // A successful accept resets the back-off.
        acceptPauseMs = acceptPauseStartMs;
        // At the limit, the connection idle longest makes room. If none is idle, the new peer is
        // closed and only every thousandth refusal is logged.
        if (connections.size() >= maxConnectionCount && !closeOldestIdle()) {
            // Full of connections being answered: the newest peer is refused, they go on.
            if (refusedConnections++ % 1000 == 0)
                cDebug << "FastCGI connection refused: " << connections.size() << " connections open" << std::endl;
            closeQuietly(fd);
            continue;
        }
        const int on = 1;
        // Small records go out without Nagle delay; failure only leaves the default.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        auto connection = std::make_unique<Connection>();
        // The serial lets collectAnswers() tell this connection from an earlier one with the same
        // fd.
        connection->serial = ++nextSerial;
        connection->lastActivity = std::chrono::steady_clock::now();
        connections[fd] = std::move(connection);
    }
}

bool FastCGIServer::readConnection(int fd, Connection& connection)
{
    char buffer[readChunkBytes];
    // One read per round, at most readChunkBytes, so one busy peer cannot starve the others.
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return true;
        if (errno != ECONNRESET)
            cDebug << "read() on socket failed: " << std::strerror(errno) << std::endl;
        return false;
    }
    connection.lastActivity = std::chrono::steady_clock::now();
    // The peer closed its side. The connection stays open until process() sees its output sent and
    // nothing pending.
    if (got == 0) {
        connection.closing = true;
        return true;
    }
    connection.input_buffer.append(buffer, static_cast<std::size_t>(got));
    process_connection_read(connection);
    return true;
}

bool FastCGIServer::writeConnection(int fd, Connection& connection)
{
    // Moves handler output and end records into the buffer before sending.
    process_connection_write(connection);
    if (connection.output_buffer.empty())
        return true;
    // send() with MSG_NOSIGNAL: a peer that has gone must not raise SIGPIPE.
    const ssize_t sent = ::send(fd, connection.output_buffer.data(), connection.output_buffer.size(), MSG_NOSIGNAL);
    if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return true;
        if (errno != ECONNRESET && errno != EPIPE)
            cDebug << "write() failed: " << std::strerror(errno) << std::endl;
        return false;
    }
    connection.lastActivity = std::chrono::steady_clock::now();
    connection.output_buffer.erase(0, static_cast<std::size_t>(sent));
    // Frees a buffer grown past 16 read chunks once it empties.
    if (connection.output_buffer.empty() && connection.output_buffer.capacity() > readChunkBytes * 16)
        std::string().swap(connection.output_buffer);
    return true;
}

void FastCGIServer::closeConnection(int fd)
{
    const auto found = connections.find(fd);
    if (found == connections.end())
        return;
    // Keeps heldTotal equal to the sum over open connections.
    heldTotal -= found->second->held;
    closeQuietly(fd);
    connections.erase(found);
}

bool FastCGIServer::isIdle(const Connection& connection)
{
    // Dropped connections do not count as idle; process() closes them itself.
    return !connection.atWorker && connection.waiting.empty() && connection.output_buffer.empty()
        && !connection.dropped;
}

std::chrono::steady_clock::time_point FastCGIServer::closeIdleConnections(std::chrono::steady_clock::time_point now)
{
    auto next = std::chrono::steady_clock::time_point::max();
    // A timeout of zero or less turns idle closing off.
    if (idleTimeout.count() <= 0)
        return next;
    std::vector<int> due;
    for (const auto& [fd, connection] : connections) {
        if (!isIdle(*connection))
            continue;
        const auto deadline = connection->lastActivity + idleTimeout;
        if (deadline <= now)
            due.push_back(fd);
        else
            next = std::min(next, deadline);
    }
    // Closed after the scan so the map is not changed while iterating.
    for (const int fd : due) {
        if (idleClosed++ % 1000 == 0)
            cDebug << "FastCGI connection closed after " << idleTimeout.count() << " ms idle" << std::endl;
        closeConnection(fd);
    }
    return next;
}

bool FastCGIServer::closeOldestIdle()
{
    // Orders idle connections before busy ones and, among them, the least recently active first,
    // so a busy minimum means none is idle.
    const auto oldest = std::min_element(connections.begin(), connections.end(), [](const auto& a, const auto& b) {
        if (isIdle(*a.second) != isIdle(*b.second))
            return isIdle(*a.second);
        return a.second->lastActivity < b.second->lastActivity;
    });
    if (oldest == connections.end() || !isIdle(*oldest->second))
        return false;
    if (idleClosed++ % 1000 == 0)
        cDebug << "FastCGI connection limit reached: the connection idle longest is closed" << std::endl;
    closeConnection(oldest->first);
    return true;
}

int FastCGIServer::call(HandlerBase* handler, FastCGIRequest& request)
{
    // A missing handler counts as success and lets the chain go on.
    return handler != nullptr ? (*handler)(request) : 0;
}

void FastCGIServer::process_connection_read(Connection& connection)
{
    const std::string& input = connection.input_buffer;
    std::size_t pos = 0;
    // Only whole records are handled; a partial record stays in input_buffer for the next read.
    // For example, content 5 with padding 3 needs 16 bytes.
    while (!connection.dropped && input.size() - pos >= headerBytes) {
        const auto* header = reinterpret_cast<const unsigned char*>(input.data() + pos);
        if (header[0] != protocolVersion) {
            // A wrong version ends parsing, and the connection closes once its output is sent.
            connection.closing = true;
            break;
        }
        const std::uint8_t type = header[1];
        const std::uint16_t id = static_cast<std::uint16_t>((header[2] << 8) | header[3]);
        const std::size_t contentLength = static_cast<std::size_t>((header[4] << 8) | header[5]);
        const std::size_t paddingLength = header[6];
        const std::size_t recordLength = headerBytes + contentLength + paddingLength;
        if (input.size() - pos < recordLength)
            break;
        handleRecord(connection, type, id, input.data() + pos + headerBytes, contentLength);
        pos += recordLength;
    }
    // Drops only the handled prefix.
    connection.input_buffer.erase(0, pos);
    if (connection.input_buffer.empty() && connection.input_buffer.capacity() > readChunkBytes * 16)
        std::string().swap(connection.input_buffer);
}

void FastCGIServer::handleRecord(Connection& connection, std::uint8_t type, std::uint16_t id, const char* content,
                                 std::size_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(content);
    switch (type) {
    case BEGIN_REQUEST: {
        // The body holds a two-byte role, a flags byte and five reserved bytes.
        if (length < 8)
            return;
        const std::uint16_t role = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
        // Once any request lacks the keep-connection flag, the connection closes after an end
        // record.
        if ((bytes[2] & flagKeepConnection) == 0)
            connection.close_after_end = true;
        if (role == roleResponder) {
            // Only a new id counts toward the limit; a repeated id replaces its request.
            if (connection.requests.count(id) == 0 && liveRequests(connection) >= maxRequestsPerConnection) {
                cDebug << "FastCGI connection has " << maxRequestsPerConnection
                       << " requests open; connection dropped" << std::endl;
                connection.dropped = true;
                return;
            }
            connection.requests[id] = std::make_unique<RequestInfo>();
            // A fresh ticket makes late worker answers for an earlier request with this id be
            // ignored.
            connection.requests[id]->ticket = ++nextTicket;
        } else {
            // Any role but responder is refused at once.
            writeEndRequest(connection.output_buffer, id, 0, protocolUnknownRole);
            if (connection.close_after_end)
                connection.closing = true;
        }
        return;
    }
    case ABORT_REQUEST: {
        const auto found = connection.requests.find(id);
        if (found == connection.requests.end())
            return;
        // An abort ends the request with application status 1 and forgets it; a worker answer for
        // it is then dropped by the ticket check.
        writeEndRequest(connection.output_buffer, id, 1, protocolRequestComplete);
        if (connection.close_after_end)
            connection.closing = true;
        connection.requests.erase(found);
        return;
    }
    case PARAMS:
        handleParams(connection, id, content, length);
        return;
    case STDIN:
        handleStdin(connection, id, content, length);
        return;
    // DATA streams are read and discarded.
    case DATA:
        return;
    case GET_VALUES: {
        // Answers with id 0 only for names the peer asked about and that appear here;
        // FCGI_MPXS_CONNS 1 allows several requests per connection.
        const std::map<std::string, std::string> values = {
            {"FCGI_MAX_CONNS", std::to_string(maxConnectionCount)},
            {"FCGI_MAX_REQS", std::to_string(maxConnectionCount * maxRequestsPerConnection)},
            {"FCGI_MPXS_CONNS", "1"},
        };
        std::string pairs;
        for (const auto& [name, unused] : parse_pairs(content, length)) {
            const auto known = values.find(name);
            if (known != values.end())
                write_pair(pairs, known->first, known->second);
        }
        // Three short pairs always fit one record.
        appendHeader(connection.output_buffer, GET_VALUES_RESULT, 0, pairs.size(), 0);
        connection.output_buffer += pairs;
        return;
    }
    default: {
        // Reply body: the unknown type byte followed by seven zero bytes.
        appendHeader(connection.output_buffer, UNKNOWN_TYPE, 0, 8, 0);
        const char body[8] = {static_cast<char>(type), 0, 0, 0, 0, 0, 0, 0};
        connection.output_buffer.append(body, sizeof(body));
        return;
    }
    }
}

void FastCGIServer::handleParams(Connection& connection, std::uint16_t id, const char* content, std::size_t length)
{
    const auto found = connection.requests.find(id);
    // Params after the end of the stream are ignored.
    if (found == connection.requests.end() || found->second->params_done)
        return;
    RequestInfo& request = *found->second;
    if (length > 0) {
        // The whole connection is dropped when one request's params pass maxParamsBytes.
        if (request.params_buffer.size() + length > maxParamsBytes) {
            cDebug << "FastCGI parameters of request " << id << " exceed " << maxParamsBytes
                   << " bytes; connection dropped" << std::endl;
            connection.dropped = true;
            return;
        }
        request.params_buffer.append(content, length);
        return;
    }
    // An empty record ends the stream, and only then are the pairs parsed.
    request.params = parse_pairs(request.params_buffer.data(), request.params_buffer.size());
    request.params_buffer.clear();
    request.params_buffer.shrink_to_fit();
    request.params_done = true;
    // A background request is queued only when its body has also ended; otherwise handleStdin()
    // queues it.
    if (backgroundPick && !workers.empty() && backgroundPick(request)) {
        request.background = true;
        if (request.stdin_done)
            connection.waiting.push_back(id);
        return;
    }
    // On this thread the request and data handlers run now. The complete handler runs only if the
    // body ended before the params did.
    request.status = call(requestHandler.get(), request);
    if (request.status == 0 && !request.in.empty())
        request.status = call(dataHandler.get(), request);
    if (request.status == 0 && request.stdin_done)
        request.status = call(completeHandler.get(), request);
    process_write_request(connection, id, request);
}

void FastCGIServer::handleStdin(Connection& connection, std::uint16_t id, const char* content, std::size_t length)
{
    const auto found = connection.requests.find(id);
    // Body records after the end of the stream are ignored.
    if (found == connection.requests.end() || found->second->stdin_done)
        return;
    RequestInfo& request = *found->second;
    if (length > 0) {
        if (request.in.size() + length > maxStdinBytes) {
            cDebug << "FastCGI body of request " << id << " exceeds " << maxStdinBytes
                   << " bytes; connection dropped" << std::endl;
            connection.dropped = true;
            return;
        }
        request.in.append(content, length);
        // For foreground requests the data handler runs after every non-empty chunk once params
        // are parsed; a background request only collects its body.
        if (request.params_done && request.status == 0 && !request.background) {
            request.status = call(dataHandler.get(), request);
            process_write_request(connection, id, request);
        }
        return;
    }
    request.stdin_done = true;
    if (request.background) {
        connection.waiting.push_back(id);
        return;
    }
    // If params are still coming, handleParams() runs the complete handler later.
    if (request.params_done && request.status == 0) {
        request.status = call(completeHandler.get(), request);
        process_write_request(connection, id, request);
    }
}

void FastCGIServer::process_write_request(Connection& connection, std::uint16_t id, RequestInfo& request)
{
    // A background request's answer is still to come from the worker thread.
    if (request.background)
        return;
    // Pending output is flushed as records each time, so handlers may answer in parts.
    if (!request.out.empty()) {
        write_data(connection.output_buffer, id, request.out, STDOUT);
        request.out.clear();
    }
    if (!request.err.empty()) {
        write_data(connection.output_buffer, id, request.err, STDERR);
        request.err.clear();
    }
    // The request ends once its body has ended or a handler returned non-zero. For example, status
    // 404 before the body ends writes END_REQUEST with application status 404 at once.
    if (request.end_written || (!request.stdin_done && request.status == 0))
        return;
    // Empty STDOUT and STDERR records close both streams before the end record.
    write_data(connection.output_buffer, id, {}, STDOUT);
    write_data(connection.output_buffer, id, {}, STDERR);
    writeEndRequest(connection.output_buffer, id, static_cast<std::uint32_t>(request.status), protocolRequestComplete);
    if (connection.close_after_end)
        connection.closing = true;
    request.end_written = true;
}

void FastCGIServer::process_connection_write(Connection& connection)
{
    for (auto& [id, request] : connection.requests)
        process_write_request(connection, id, *request);
    // Foreground requests with both streams done have had their end record written by the loop
    // above; background ones stay until their answer returns.
    std::erase_if(connection.requests,
                  [](const auto& entry) {
                      return entry.second->params_done && entry.second->stdin_done && !entry.second->background;
                  });
}

std::map<std::string, std::string> FastCGIServer::parse_pairs(const char* bytes, std::size_t length)
{
    std::map<std::string, std::string> pairs;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t pos = 0;
    // Stops at the first truncated pair and keeps the earlier ones; a repeated name keeps its
    // first value. For example, bytes 03 01 'F' 'O' 'O' 'x' give FOO=x.
    while (pos < length) {
        std::size_t nameLength = 0;
        std::size_t valueLength = 0;
        if (!readLength(data, length, pos, nameLength) || !readLength(data, length, pos, valueLength))
            break;
        // Lengths are compared with what remains, so pos plus a length cannot overflow.
        if (nameLength > length - pos || valueLength > length - pos - nameLength)
            break;
        pairs.emplace(std::string(bytes + pos, nameLength), std::string(bytes + pos + nameLength, valueLength));
        pos += nameLength + valueLength;
    }
    return pairs;
}

void FastCGIServer::write_pair(std::string& output, const std::string& name, const std::string& value)
{
    appendLength(output, name.size());
    appendLength(output, value.size());
    output += name;
    output += value;
}

void FastCGIServer::write_data(std::string& output, std::uint16_t id, std::string_view content, std::uint8_t type)
{
    static const char zeros[8] = {};
    std::size_t pos = 0;
    do {
        // Content longer than maxRecordContent is split into several records, each padded to a
        // multiple of 8. For example, 13 bytes get 3 padding bytes.
        const std::size_t piece = std::min(content.size() - pos, maxRecordContent);
        const auto padding = static_cast<std::uint8_t>((8 - piece % 8) % 8);
        appendHeader(output, type, id, piece, padding);
        output.append(content.data() + pos, piece);
        output.append(zeros, padding);
        pos += piece;
    } while (pos < content.size());
}

void FastCGIServer::writeEndRequest(std::string& output, std::uint16_t id, std::uint32_t appStatus,
                                    std::uint8_t protocolStatus)
{
    // Body: a four-byte big-endian application status, the protocol status and three reserved
    // bytes.
    appendHeader(output, END_REQUEST, id, 8, 0);
    const char body[8] = {
        static_cast<char>(appStatus >> 24),
        static_cast<char>((appStatus >> 16) & 0xff),
        static_cast<char>((appStatus >> 8) & 0xff),
        static_cast<char>(appStatus & 0xff),
        static_cast<char>(protocolStatus),
        0,
        0,
        0,
    };
    output.append(body, sizeof(body));
}
