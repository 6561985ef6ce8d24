#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A raw FastCGI peer for tests: it plays the web server's side of the
// protocol byte by byte, with its own encoder and decoder, so it can also send
// records that are cut short, oversized or malformed.
class FastCGIClient {
public:
    struct Record {
        std::uint8_t version = 0;
        std::uint8_t type = 0;
        std::uint16_t id = 0;
        std::string content;
        std::uint8_t padding = 0;
    };
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    // Connects to 127.0.0.1:port (non-blocking afterwards).
    explicit FastCGIClient(int port);
    ~FastCGIClient();
    FastCGIClient(const FastCGIClient&) = delete;
    FastCGIClient& operator=(const FastCGIClient&) = delete;

    // Encoders.
    static std::string record(std::uint8_t type, std::uint16_t id, const std::string& content,
                              int padding = -1, std::uint8_t version = 1);
    static std::string beginRequest(std::uint16_t id, std::uint16_t role = 1, std::uint8_t flags = 0);
    static std::string encodePairs(const Pairs& pairs);
    // PARAMS records holding the pairs (split at 65535 bytes), then the empty PARAMS record.
    static std::string params(std::uint16_t id, const Pairs& pairs);
    // STDIN record with the body (if any), then the empty STDIN record.
    static std::string stdinStream(std::uint16_t id, const std::string& body);
    // A whole GET request: BEGIN_REQUEST, parameters, empty body.
    static std::string getRequest(std::uint16_t id, const std::string& scriptName, const std::string& query = "",
                                  std::uint8_t flags = 0);

    // Decoder: every complete record at the front of bytes (consumed ones are removed).
    static std::vector<Record> decode(std::string& bytes);
    static Pairs decodePairs(const std::string& content);

    void send(const std::string& bytes);
    // Reads what has arrived without waiting; false once the peer has closed.
    bool poll();
    // Calls pump() (e.g. one round of the server) and poll() until done() holds
    // or the time runs out; returns done().
    bool waitFor(const std::function<bool()>& done, const std::function<void()>& pump = {},
                 std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Records received so far (complete ones), in order.
    const std::vector<Record>& records() const { return received; }
    bool hasEnd(std::uint16_t id) const;
    // The END_REQUEST of a request: application status and protocol status.
    std::pair<std::uint32_t, std::uint8_t> endOf(std::uint16_t id) const;
    // The concatenated content of one stream (STDOUT or STDERR) of a request.
    std::string stream(std::uint16_t id, std::uint8_t type) const;
    bool closedByPeer() const { return peerClosed; }
    void clear() { received.clear(); }

private:
    int fd = -1;
    std::string pending;
    std::vector<Record> received;
    bool peerClosed = false;
};

}
