#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A small HTTP server for tests, on 127.0.0.1 and a port of its own. It
// records every request it receives (one request per connection) and answers
// in the way the test chose: normally with a Content-Length body, chunked,
// close-delimited, with raw bytes written in pieces, not at all (hang), or it
// refuses connections by not listening. Connections are served one after
// another on the server's own thread; the destructor stops and joins it.
class LoopbackHttpServer {
public:
    struct ReceivedRequest {
        std::string method;
        std::string path;
        std::string version;
        std::vector<std::string> headers;  // header lines without line ends
        std::string body;
        std::string raw;                   // the request bytes as received

        // The value of the first header with this name (exact case), "" if none.
        std::string header(const std::string& name) const;
        bool hasHeader(const std::string& name) const;
    };

    // Starts listening; until told otherwise it answers 200 with the body "ok".
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return listenPort; }
    // "http://127.0.0.1:<port>" + path.
    std::string url(const std::string& path = "/") const;

    // Status line with the status, "Content-Length" and the body.
    void answerNormally(const std::string& body, int status = 200);
    // "Transfer-Encoding: chunked", each chunk written separately, then the last chunk.
    void answerChunked(const std::vector<std::string>& chunks);
    // No length: the body ends when the server closes the connection.
    void answerCloseDelimited(const std::string& body);
    // The given bytes, one write per piece with the piece pause between writes.
    void answerRaw(const std::vector<std::string>& pieces);
    // Reads requests and does not answer until release() or destruction.
    void hang();
    // Ends hanging connections without an answer and answers normally ("ok") again.
    void release();
    // Stops listening, so connections are refused; listenAgain() takes the same port again.
    void refuse();
    void listenAgain();

    // Pause between the pieces of an answer (so a client sees them in separate reads).
    void setPiecePause(std::chrono::milliseconds pause);
    // Keep a connection open after answering until the client closes it.
    void setKeepOpenAfterAnswer(bool keepOpen);

    std::vector<ReceivedRequest> requests() const;
    std::size_t requestCount() const;
    // Connections accepted so far (a hanging one counts at once).
    std::size_t connectionCount() const;
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    bool waitForConnections(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    enum class Mode { answer, hang };

    void openListener();
    void run();
    void serve(int client);
    bool readRequest(int client, ReceivedRequest& request);
    bool writeAll(int client, const std::string& bytes);
    // Waits for the fd to become readable or the server to stop; false when stopping.
    bool waitReadable(int fd, int timeoutMs = -1);

    int listenPort = 0;
    int listenFd = -1;
    int wakePipe[2] = {-1, -1};

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    bool stopping = false;
    Mode mode = Mode::answer;
    unsigned long releaseCount = 0;
    std::vector<std::string> answer;
    bool closeDelimited = false;
    bool wantListening = true;
    bool keepOpenAfterAnswer = false;
    std::chrono::milliseconds piecePause{0};
    std::vector<ReceivedRequest> received;
    std::size_t connections = 0;

    std::thread worker;
};

}
