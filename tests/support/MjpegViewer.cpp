/*
 * Connects to a local live-view stream and reads it part by part. The constructor connects and
 * sets the receive time-out. request() sends the GET and checks the exact response head. Each
 * readPart() call then expects a blank line, the boundary, the content type and length lines,
 * another blank line and the JPEG bytes, which it decodes with OpenCV.
 */
#include "tests/support/MjpegViewer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace testsupport {
namespace {

// request() compares exactly this many bytes, so a different head or an extra header fails. The
// blank line that ends the head is left in the stream for readPart() to consume as its first line.
const std::string streamHead = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n";

}

MjpegViewer::MjpegViewer(int port, std::chrono::milliseconds receiveTimeout)
{
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On any failure `fd` stays -1, so isConnected() is false and every later call fails at once.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        fd = -1;
    }
    if (fd < 0)
        return;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(receiveTimeout).count();
    // The time-out is split into seconds and microseconds, for example 1500 ms becomes 1 s and
    // 500000 µs.
    timeval timeout{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

MjpegViewer::~MjpegViewer()
{
    if (fd >= 0)
        close(fd);
}

bool MjpegViewer::request(const std::string& path)
{
    if (fd < 0)
        return false;
    const std::string text = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        return false;
    return readExactly(streamHead.size()) == streamHead;
}

cv::Mat MjpegViewer::readPart()
{
    if (readLine() != "\r\n" || readLine() != "--myboundary\r\n" || readLine() != "Content-Type: image/jpeg\r\n")
        return {};
    const std::string length = readLine();
    if (length.rfind("Content-Length: ", 0) != 0 || readLine() != "\r\n")
        return {};
    std::size_t bytes = 0;
    try {
        // Skips the 16 characters of "Content-Length: ". stoul stops at the trailing "\r\n".
        bytes = std::stoul(length.substr(16));
    } catch (const std::exception&) {
        return {};
    }
    const std::string jpeg = readExactly(bytes);
    if (jpeg.size() != bytes)
        return {};
    return cv::imdecode(std::vector<uchar>(jpeg.begin(), jpeg.end()), cv::IMREAD_UNCHANGED);
}

std::string MjpegViewer::readLine()
{
    std::string line;
    char c = 0;
    // Reading one byte at a time consumes nothing beyond the line. A time-out or close returns the
    // partial line, which then fails the caller's comparison.
    while (fd >= 0 && recv(fd, &c, 1, 0) == 1) {
        line.push_back(c);
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
            break;
    }
    return line;
}

std::string MjpegViewer::readExactly(std::size_t count)
{
    std::string out;
    char buffer[65536];
    while (fd >= 0 && out.size() < count) {
        // A short result means the stream closed or a read timed out.
        const ssize_t got = recv(fd, buffer, std::min(sizeof(buffer), count - out.size()), 0);
        if (got <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

}
