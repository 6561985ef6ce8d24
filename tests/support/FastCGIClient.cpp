/*
 * Speaks the FastCGI record protocol from the web server's side over a loopback TCP socket. The
 * static encoders build byte strings (an 8-byte header, the content, then padding), which send()
 * writes in full. poll() reads whatever has arrived into a pending buffer. decode() then cuts
 * complete records off the front of that buffer into the received list, which hasEnd(), endOf()
 * and stream() search. waitFor() drives an exchange by alternating the caller's pump with poll()
 * until a condition holds. The encoders accept explicit padding and version, so tests can also
 * build records a server should reject.
 */
#include "tests/support/FastCGIClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

// Uses the FastCGI name-value length form: under 128 fits in one byte; otherwise four big-endian
// bytes with the top bit set, so 300 becomes 0x80 0x00 0x01 0x2C.
void putLength(std::string& out, std::size_t n)
{
    if (n < 128) {
        out.push_back(static_cast<char>(n));
    } else {
        out.push_back(static_cast<char>(0x80 | ((n >> 24) & 0x7f)));
        out.push_back(static_cast<char>((n >> 16) & 0xff));
        out.push_back(static_cast<char>((n >> 8) & 0xff));
        out.push_back(static_cast<char>(n & 0xff));
    }
}

bool getLength(const std::string& in, std::size_t& pos, std::size_t& n)
{
    if (pos >= in.size())
        return false;
    const auto b0 = static_cast<unsigned char>(in[pos]);
    if (b0 < 128) {
        n = b0;
        ++pos;
        return true;
    }
    // A long length needs four bytes; when fewer remain the pair is truncated, so it returns false
    // and leaves pos unchanged.
    if (in.size() - pos < 4)
        return false;
    n = (static_cast<std::size_t>(b0 & 0x7f) << 24) | (static_cast<std::size_t>(static_cast<unsigned char>(in[pos + 1])) << 16)
        | (static_cast<std::size_t>(static_cast<unsigned char>(in[pos + 2])) << 8)
        | static_cast<std::size_t>(static_cast<unsigned char>(in[pos + 3]));
    pos += 4;
    return true;
}

}

FastCGIClient::FastCGIClient(int port)
{
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("client socket failed");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        throw std::runtime_error("client connect failed");
    }
    // The socket becomes non-blocking only after connect, so poll() can drain without waiting and
    // send() must handle EAGAIN.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

FastCGIClient::~FastCGIClient()
{
    if (fd >= 0)
        ::close(fd);
}

std::string FastCGIClient::record(std::uint8_t type, std::uint16_t id, const std::string& content, int padding,
                                  std::uint8_t version)
{
    // The default padding (-1) rounds the record up to a multiple of 8: 13 content bytes get 3 pad
    // bytes, while 16 get none.
    const std::size_t pad = padding >= 0 ? static_cast<std::size_t>(padding) : (8 - content.size() % 8) % 8;
    std::string out;
    out.push_back(static_cast<char>(version));
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(id >> 8));
    out.push_back(static_cast<char>(id & 0xff));
    // Only the low 16 bits of the size go into the header, while the whole content is appended
    // after it.
    out.push_back(static_cast<char>((content.size() >> 8) & 0xff));
    out.push_back(static_cast<char>(content.size() & 0xff));
    out.push_back(static_cast<char>(pad));
    out.push_back(0);
    out += content;
    out.append(pad, '\0');
    return out;
}

std::string FastCGIClient::beginRequest(std::uint16_t id, std::uint16_t role, std::uint8_t flags)
{
    // The role goes big-endian into bytes 0 and 1 and the flags into byte 2; the remaining five
    // bytes stay zero.
    std::string body(8, '\0');
    body[0] = static_cast<char>(role >> 8);
    body[1] = static_cast<char>(role & 0xff);
    body[2] = static_cast<char>(flags);
    return record(1, id, body);
}

std::string FastCGIClient::encodePairs(const Pairs& pairs)
{
    std::string out;
    for (const auto& [name, value] : pairs) {
        putLength(out, name.size());
        putLength(out, value.size());
        out += name;
        out += value;
    }
    return out;
}

std::string FastCGIClient::params(std::uint16_t id, const Pairs& pairs)
{
    const std::string encoded = encodePairs(pairs);
    std::string out;
    // Chunks are 65535 bytes, the most a header can declare, so a 70000-byte encoding becomes
    // records of 65535 and 4465 bytes, then the empty record; a name or value may be split across
    // two records.
    for (std::size_t pos = 0; pos < encoded.size(); pos += 65535)
        out += record(4, id, encoded.substr(pos, 65535));
    out += record(4, id, "");
    return out;
}

std::string FastCGIClient::stdinStream(std::uint16_t id, const std::string& body)
{
    std::string out;
    // An empty body sends only the closing empty record, because an empty record is what ends the
    // stream.
    if (!body.empty())
        out += record(5, id, body);
    out += record(5, id, "");
    return out;
}

std::string FastCGIClient::getRequest(std::uint16_t id, const std::string& scriptName, const std::string& query,
                                      std::uint8_t flags)
{
    return beginRequest(id, 1, flags)
        + params(id, {{"SCRIPT_NAME", scriptName}, {"QUERY_STRING", query}, {"REQUEST_METHOD", "GET"}})
        + stdinStream(id, "");
}

std::vector<FastCGIClient::Record> FastCGIClient::decode(std::string& bytes)
{
    std::vector<Record> out;
    std::size_t pos = 0;
    // Each record needs 8 header bytes plus its content and padding; a header declaring 10 bytes
    // of content and 6 of padding needs 24 bytes. An incomplete record stops the loop.
    while (bytes.size() - pos >= 8) {
        const auto* h = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
        const std::size_t length = (static_cast<std::size_t>(h[4]) << 8) | h[5];
        const std::size_t total = 8 + length + h[6];
        if (bytes.size() - pos < total)
            break;
        Record r;
        r.version = h[0];
        r.type = h[1];
        r.id = static_cast<std::uint16_t>((h[2] << 8) | h[3]);
        r.content = bytes.substr(pos + 8, length);
        r.padding = h[6];
        out.push_back(std::move(r));
        pos += total;
    }
    // Only consumed bytes are erased, so a record split across reads is decoded once the rest
    // arrives.
    bytes.erase(0, pos);
    return out;
}

FastCGIClient::Pairs FastCGIClient::decodePairs(const std::string& content)
{
    Pairs out;
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t n = 0;
        std::size_t v = 0;
        // Decoding stops at the first truncated pair and returns the pairs before it, without
        // reporting what was lost.
        if (!getLength(content, pos, n) || !getLength(content, pos, v) || content.size() - pos < n + v)
            break;
        out.emplace_back(content.substr(pos, n), content.substr(pos + n, v));
        pos += n + v;
    }
    return out;
}

void FastCGIClient::send(const std::string& bytes)
{
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, and that error
        // reaches the throw below.
        const ssize_t n = ::send(fd, bytes.data() + pos, bytes.size() - pos, MSG_NOSIGNAL);
        if (n > 0) {
            pos += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // When the socket buffer is full, this waits up to 100 ms for room and then tries
            // again.
            pollfd p {fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            throw std::runtime_error("client send failed");
        }
    }
}

bool FastCGIClient::poll()
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n > 0) {
            pending.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // A zero-byte read means the peer closed, and so does any errno other than would-block or
        // EINTR. EINTR ends this round too; the next poll() reads on.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            peerClosed = true;
        break;
    }
    // Records are decoded even after the peer has closed, so the last ones sent before closing are
    // kept.
    for (auto& r : decode(pending))
        received.push_back(std::move(r));
    return !peerClosed;
}

bool FastCGIClient::waitFor(const std::function<bool()>& done, const std::function<void()>& pump,
                            std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Without a pump it sleeps 2 ms between polls; done() is checked once more after the deadline,
    // so a record that arrives in the last poll still counts.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (pump)
            pump();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        poll();
    }
    return done();
}

bool FastCGIClient::hasEnd(std::uint16_t id) const
{
    for (const auto& r : received)
        if (r.type == 3 && r.id == id)
            return true;
    return false;
}

std::pair<std::uint32_t, std::uint8_t> FastCGIClient::endOf(std::uint16_t id) const
{
    for (const auto& r : received) {
        // Takes the first END_REQUEST for the id that has at least five content bytes: the
        // application status is big-endian in bytes 0 to 3 and the protocol status is byte 4.
        // Shorter records are skipped, and if none matches it throws.
        if (r.type == 3 && r.id == id && r.content.size() >= 5) {
            const auto* c = reinterpret_cast<const unsigned char*>(r.content.data());
            const std::uint32_t app = (static_cast<std::uint32_t>(c[0]) << 24) | (static_cast<std::uint32_t>(c[1]) << 16)
                | (static_cast<std::uint32_t>(c[2]) << 8) | c[3];
            return {app, c[4]};
        }
    }
    throw std::runtime_error("no END_REQUEST for request " + std::to_string(id));
}

std::string FastCGIClient::stream(std::uint16_t id, std::uint8_t type) const
{
    std::string out;
    // Content is concatenated in arrival order, across every record of that type and id.
    for (const auto& r : received)
        if (r.type == type && r.id == id)
            out += r.content;
    return out;
}

}
