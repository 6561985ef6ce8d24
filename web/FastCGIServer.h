#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/FastCGIRequest.h"

// The FastCGI responder (protocol version 1, RESPONDER role) behind the
// device's web server. Everything runs on the thread that calls process(),
// one request at a time, except the requests the background picker chooses:
// those are answered on the server's own worker threads, one request of a
// connection at a time, so a slow answer does not hold up the others (their
// handlers must be safe to run beside the process() thread and beside
// each other).
//
// A fault of one connection (a malformed or oversized record, a peer that
// vanished, a callback that threw) drops that connection only; the other
// connections and the listening sockets carry on. What one peer can hold is
// bounded: connections, live requests per connection and the bytes held for
// all connections together (the connection that goes past either bound is
// ended). A connection is idle while the responder owes it nothing (no
// request being answered, no output unsent); an idle connection whose peer
// sends nothing for the idle timeout is closed, and at the connection limit
// the one idle longest makes room for a new peer (only when none is idle is
// the new peer closed at once). When the process runs out of descriptors,
// accepting pauses for a moment while the connections already open are
// served.
class FastCGIServer {
public:
    static constexpr unsigned defaultPort = 3491;
    // The web server runs on the same device; nothing else should reach the API.
    static constexpr const char* defaultAddress = "127.0.0.1";

    static constexpr std::size_t readChunkBytes = 4096;
    static constexpr std::size_t maxRecordContent = 65535;
    // A request whose parameter block, or whose unconsumed body, grows past
    // this drops its connection.
    static constexpr std::size_t maxParamsBytes = 1 << 20;
    static constexpr std::size_t maxStdinBytes = 1 << 20;
    // A connection with this much output its peer has not taken is not read
    // from until the output drains.
    static constexpr std::size_t outputHighWater = 4 << 20;
    // Requests one connection may have open; a further one ends the connection.
    static constexpr std::size_t maxRequestsPerConnection = 8;
    // Bytes held for all connections together (unparsed input, parameters,
    // bodies, unsent output); the connection that goes past it is ended.
    static constexpr std::size_t maxHeldBytes = 64 << 20;
    // The worker threads that answer background requests.
    static constexpr std::size_t backgroundWorkers = 2;
    // Their scheduling niceness (above the process's own: they give way to
    // the process() thread while the processor is busy).
    static constexpr int workerNiceness = 19;
    // Requests waiting for a worker thread at most; further ones are answered "503".
    static constexpr std::size_t maxQueuedJobs = 32;
    // Accepting pauses this long after running out of descriptors, doubling
    // while it keeps failing, up to acceptPauseLimitMs.
    static constexpr int acceptPauseStartMs = 50;
    static constexpr int acceptPauseLimitMs = 1000;
    // The default connection limit: a quarter of the process's descriptor
    // limit, between 4 and 512.
    static std::size_t defaultMaxConnections();
    static constexpr std::chrono::milliseconds defaultIdleTimeout{30000};

    enum RecordType : std::uint8_t {
        BEGIN_REQUEST = 1,
        ABORT_REQUEST = 2,
        END_REQUEST = 3,
        PARAMS = 4,
        STDIN = 5,
        STDOUT = 6,
        STDERR = 7,
        DATA = 8,
        GET_VALUES = 9,
        GET_VALUES_RESULT = 10,
        UNKNOWN_TYPE = 11,
    };
    static constexpr std::uint16_t roleResponder = 1;
    static constexpr std::uint8_t flagKeepConnection = 1;
    static constexpr std::uint8_t protocolRequestComplete = 0;
    static constexpr std::uint8_t protocolUnknownRole = 3;

    class HandlerBase {
    public:
        virtual ~HandlerBase() = default;
        virtual int operator()(FastCGIRequest&) { return 0; }
    };

    class StaticHandler : public HandlerBase {
    public:
        using Function = int (*)(FastCGIRequest&);
        explicit StaticHandler(Function fn) : fn(fn) {}
        int operator()(FastCGIRequest& request) override { return fn(request); }

    private:
        Function fn;
    };

    struct RequestInfo : FastCGIRequest {
        std::string params_buffer;
        bool params_done = false;
        bool stdin_done = false;
        int status = 0;
        bool end_written = false;
        // Answered on the worker thread; ticket tells its answer from a later request of the same id.
        bool background = false;
        std::uint64_t ticket = 0;
    };

    struct Connection {
        std::map<std::uint16_t, std::unique_ptr<RequestInfo>> requests;
        std::string input_buffer;
        std::string output_buffer;
        bool close_after_end = false;
        bool closing = false;
        // Set on a fault: the connection is closed at once, pending output discarded.
        bool dropped = false;
        // Tells this connection from a later one on the same descriptor.
        std::uint64_t serial = 0;
        // Complete background requests waiting for the worker, and whether
        // one of this connection's is there now (one at a time per connection).
        std::vector<std::uint16_t> waiting;
        bool atWorker = false;
        // Bytes this connection held when last counted.
        std::size_t held = 0;
        // When its peer last sent or took bytes (or connected).
        std::chrono::steady_clock::time_point lastActivity {};
    };

    FastCGIServer();
    ~FastCGIServer();
    FastCGIServer(const FastCGIServer&) = delete;
    FastCGIServer& operator=(const FastCGIServer&) = delete;

    void request_handler(int (*fn)(FastCGIRequest&));
    void data_handler(int (*fn)(FastCGIRequest&));
    void complete_handler(int (*fn)(FastCGIRequest&));
    void request_handler(std::unique_ptr<HandlerBase> handler);
    void data_handler(std::unique_ptr<HandlerBase> handler);
    void complete_handler(std::unique_ptr<HandlerBase> handler);
    // Chooses, from its parameters, which requests are answered on the worker
    // threads (started here; stopped and joined by stopWorkers or the
    // destructor). Such a request is handed over once its body is complete;
    // the three handlers then run for it there in their usual order.
    void background_requests(std::function<bool(const FastCGIRequest&)> pick);
    // Drops the queued background requests, tells the ones the workers are
    // answering that their answer is abandoned (a handler writing a long
    // answer may give up early; see FastCGIRequest::abandoned) and joins the
    // workers; no handler runs on them afterwards, so what the handlers use
    // may go. Call it once process() is no longer called; the server answers
    // no further background request.
    void stopWorkers();
    // Whether stopWorkers has begun (and no background_requests came since).
    bool workersStopping() const { return stopping.load(); }

    void setMaxConnections(std::size_t value) { maxConnectionCount = value; }
    std::size_t maxConnections() const { return maxConnectionCount; }
    void setIdleTimeout(std::chrono::milliseconds value) { idleTimeout = value; }
    // Bytes held for all connections together, and their bound (maxHeldBytes by default).
    std::size_t heldBytes() const { return heldTotal; }
    void setMaxHeldBytes(std::size_t value) { heldLimit = value; }

    // Listens on the loopback address. Raises std::runtime_error with
    // "socket() failed", "bind() failed" or "listen() failed".
    void listen(unsigned port = defaultPort);
    void listen(unsigned port, const std::string& ipv4Address);
    // The port a listening socket is bound to (useful after listening on port 0).
    unsigned boundPort(std::size_t index = 0) const;

    // One round of waiting (at most timeoutMs, negative: no limit) and serving.
    // Raises std::runtime_error only for faults of the server itself
    // ("poll() failed", "accept() failed"; running out of descriptors is not
    // one); an interrupted wait ends the round quietly.
    void process(int timeoutMs);
    [[noreturn]] void process_forever();

    std::size_t connectionCount() const { return connections.size(); }

    // Record encoding, shared by the responder's reader and writer.
    static std::map<std::string, std::string> parse_pairs(const char* bytes, std::size_t length);
    static void write_pair(std::string& output, const std::string& name, const std::string& value);
    static void write_data(std::string& output, std::uint16_t id, std::string_view content, std::uint8_t type);

private:
    struct Job {
        int fd = -1;
        std::uint64_t serial = 0;
        std::uint16_t id = 0;
        std::uint64_t ticket = 0;
        FastCGIRequest request;
        int status = 0;
        bool failed = false;
    };

    void process_connection_read(Connection& connection);
    void process_write_request(Connection& connection, std::uint16_t id, RequestInfo& request);
    void process_connection_write(Connection& connection);

    void handleRecord(Connection& connection, std::uint8_t type, std::uint16_t id, const char* content,
                      std::size_t length);
    void handleParams(Connection& connection, std::uint16_t id, const char* content, std::size_t length);
    void handleStdin(Connection& connection, std::uint16_t id, const char* content, std::size_t length);
    void acceptConnections(int listenSocket);
    // Reads what the socket has; false when the connection must close at once.
    bool readConnection(int fd, Connection& connection);
    // Writes what the socket takes; false when the connection must close at once.
    bool writeConnection(int fd, Connection& connection);
    void closeConnection(int fd);
    static bool isIdle(const Connection& connection);
    // Closes the idle connections past the idle timeout; gives the next time one may be due.
    std::chrono::steady_clock::time_point closeIdleConnections(std::chrono::steady_clock::time_point now);
    // Closes the connection idle longest to make room for a new peer; false when none is idle.
    bool closeOldestIdle();
    int call(HandlerBase* handler, FastCGIRequest& request);
    // Recounts the bytes the connection holds; ends it when all together pass maxHeldBytes.
    void account(Connection& connection);
    std::size_t liveRequests(const Connection& connection) const;
    // Hands waiting background requests to the worker; takes its answers back.
    void dispatchWaiting();
    void collectAnswers();
    void runWorker();

    static void writeEndRequest(std::string& output, std::uint16_t id, std::uint32_t appStatus,
                                std::uint8_t protocolStatus);

    std::vector<int> listen_sockets;
    std::map<int, std::unique_ptr<Connection>> connections;
    std::unique_ptr<HandlerBase> requestHandler;
    std::unique_ptr<HandlerBase> dataHandler;
    std::unique_ptr<HandlerBase> completeHandler;

    std::size_t maxConnectionCount = defaultMaxConnections();
    std::chrono::milliseconds idleTimeout = defaultIdleTimeout;
    std::size_t idleClosed = 0;
    std::size_t heldTotal = 0;
    std::size_t heldLimit = maxHeldBytes;
    std::uint64_t nextSerial = 0;
    std::uint64_t nextTicket = 0;
    std::chrono::steady_clock::time_point acceptPausedUntil {};
    int acceptPauseMs = acceptPauseStartMs;
    std::size_t refusedConnections = 0;

    std::function<bool(const FastCGIRequest&)> backgroundPick;
    std::mutex jobLock;
    std::condition_variable jobReady;
    std::deque<Job> jobs;
    std::vector<Job> answers;
    bool stopWorker = false;
    // Seen by the requests at the workers: their answers are no longer wanted.
    std::atomic<bool> stopping{false};
    // Written by a worker when an answer is ready; watched by process().
    int wakeFds[2] = {-1, -1};
    std::vector<std::thread> workers;
};
